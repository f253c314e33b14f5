#pragma once
// JSON events as lines of text, the same from the export reader's scanner and from the
// library's SAX parser (mapped as the export reader maps them), to hold one to the other.

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quendry {

// Each event as a line of text, the same from either parser.
class TJsonEventLog {
  public:
    bool Null() { return Put("null"); }
    bool Boolean(bool value) { return Put(value ? "true" : "false"); }
    bool Integer(std::uint64_t value) { return Put("integer " + std::to_string(value)); }
    bool OtherNumber() { return Put("number"); }
    bool String(std::string_view value) { return Put("string " + Hex(value)); }
    bool Key(std::string_view value) { return Put("key " + Hex(value)); }
    bool StartObject() { return Put("{"); }
    bool EndObject() { return Put("}"); }
    bool StartArray() { return Put("["); }
    bool EndArray() { return Put("]"); }

    // The library's events, mapped as the export reader maps them.
    bool null() { return Null(); }
    bool boolean(bool value) { return Boolean(value); }
    bool number_integer(nlohmann::json::number_integer_t value) {
        return value < 0 ? OtherNumber() : Integer(static_cast<std::uint64_t>(value));
    }
    bool number_unsigned(nlohmann::json::number_unsigned_t value) { return Integer(value); }
    bool number_float(nlohmann::json::number_float_t, const std::string&) { return OtherNumber(); }
    bool string(std::string& value) { return String(value); }
    bool binary(nlohmann::json::binary_t&) { return Put("binary"); }
    bool start_object(std::size_t) { return StartObject(); }
    bool end_object() { return EndObject(); }
    bool start_array(std::size_t) { return StartArray(); }
    bool end_array() { return EndArray(); }
    bool key(std::string& value) { return Key(value); }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) {
        return false;
    }

    std::vector<std::string> Events;
    // Stops after this many events, as a handler that refuses a value does.
    std::size_t StopAfter = SIZE_MAX;

  private:
    bool Put(std::string event) {
        Events.push_back(std::move(event));
        return Events.size() < StopAfter;
    }
    // Bytes shown so that a NUL or a half character in a text cannot hide a difference.
    static std::string Hex(std::string_view text) {
        std::string out;
        for (const char c : text) {
            static const char digits[] = "0123456789abcdef";
            out += digits[static_cast<unsigned char>(c) >> 4];
            out += digits[static_cast<unsigned char>(c) & 15];
        }
        return out;
    }
};

} // namespace quendry
