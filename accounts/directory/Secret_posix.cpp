/*
 * Buffers are allocated zero-filled with one byte to spare, so even an empty text gets one. Moves
 * hand over buffer, size and core-dump hold together, and Wipe releases all three.
 */
#include "accounts/directory/Secret.h"

#include <cstring>
#include <string.h> // explicit_bzero
#include <utility>

namespace quendry {

TSecret::TSecret(std::string_view text)
    : data_(std::make_unique<char[]>(text.size() + 1)), size_(text.size()),
      noCoreDump_(std::make_unique<TNoCoreDump>()) {
    std::memcpy(data_.get(), text.data(), text.size());
}

TSecret TSecret::OfSize(std::size_t size) {
    TSecret secret;
    secret.data_ = std::make_unique<char[]>(size + 1);
    secret.size_ = size;
    secret.noCoreDump_ = std::make_unique<TNoCoreDump>();
    return secret;
}

TSecret::TSecret(TSecret&& other) noexcept
    : data_(std::move(other.data_)), size_(std::exchange(other.size_, 0)),
      noCoreDump_(std::move(other.noCoreDump_)) {}

TSecret& TSecret::operator=(TSecret&& other) noexcept {
    if (this != &other) {
        // Moving into data_ would only free the old buffer, so its text is zeroed first.
        Wipe();
        data_ = std::move(other.data_);
        size_ = std::exchange(other.size_, 0);
        noCoreDump_ = std::move(other.noCoreDump_);
    }
    return *this;
}

void TSecret::Wipe() noexcept {
    // Unlike memset, explicit_bzero is not optimized away before a free.
    if (data_)
        explicit_bzero(data_.get(), size_ + 1);
    data_.reset();
    size_ = 0;
    noCoreDump_.reset();
}

} // namespace quendry
