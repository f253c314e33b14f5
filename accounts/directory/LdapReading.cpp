// The reading half of TLdapConnection: one entry, paged searches and ranged reads, each
// bounded in entries, pages and time against a server that would never stop sending.

#include "accounts/directory/LdapConnection.h"

#include "accounts/directory/LdapFailure.h"

#include <algorithm>
#include <condition_variable>
#include <exception>
#include <ldap.h>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_set>

namespace quendry {

namespace {

using Kind = TServiceErrorKind;

struct TControlFree {
    void operator()(LDAPControl* c) const { ldap_control_free(c); }
};
using TControlPtr = std::unique_ptr<LDAPControl, TControlFree>;

struct TControlsFree {
    void operator()(LDAPControl** c) const { ldap_controls_free(c); }
};
using TControlsPtr = std::unique_ptr<LDAPControl*, TControlsFree>;

// Where entries' texts lie in their messages: the views of a few entries, in arrays kept
// from batch to batch, so a search allocates nothing per entry beyond libldap's own. The
// values are libldap's in-place ones, never copied; they live as long as the messages.
class TEntryViews {
  public:
    // Adds the entry of message; one without a readable DN has none of its attributes.
    void Add(LDAP* ld, LDAPMessage* message) {
        TEntry entry;
        entry.FirstName = names_.size();
        BerElement* ber = nullptr;
        berval dn{};
        if (ldap_get_dn_ber(ld, message, &ber, &dn) != LDAP_SUCCESS) {
            if (ber)
                ber_free(ber, 0);
            entries_.push_back(entry);
            return;
        }
        entry.Dn = std::string_view(dn.bv_val, dn.bv_len);
        berval name{};
        BerVarray values = nullptr;
        while (ldap_get_attribute_ber(ld, message, ber, &name, &values) == LDAP_SUCCESS &&
               name.bv_val) {
            names_.emplace_back(name.bv_val, name.bv_len);
            std::size_t count = 0;
            if (values) {
                for (; values[count].bv_val; ++count)
                    values_.emplace_back(values[count].bv_val, values[count].bv_len);
                // Only the array is libldap's copy; the values lie in the message.
                ber_memfree(values);
                values = nullptr;
            }
            counts_.push_back(count);
        }
        ber_free(ber, 0);
        entry.Names = names_.size() - entry.FirstName;
        entries_.push_back(entry);
    }
    // Once every entry is added: the spans into the values, which no longer move.
    void Seal() {
        attributes_.clear();
        std::size_t first = 0;
        for (std::size_t a = 0; a < names_.size(); ++a) {
            attributes_.push_back({names_[a], TLdapValues(values_.data() + first, counts_[a])});
            first += counts_[a];
        }
    }
    std::size_t Size() const { return entries_.size(); }
    TLdapEntryView View(std::size_t i) const {
        const TEntry& entry = entries_[i];
        return TLdapEntryView(
            entry.Dn,
            std::span<const TLdapAttributeView>(attributes_).subspan(entry.FirstName, entry.Names));
    }
    void Clear() {
        entries_.clear();
        values_.clear();
        names_.clear();
        counts_.clear();
        attributes_.clear();
    }

  private:
    struct TEntry {
        std::string_view Dn;
        std::size_t FirstName = 0;
        std::size_t Names = 0;
    };
    std::vector<TEntry> entries_;
    std::vector<std::string_view> values_;
    std::vector<std::string_view> names_;
    std::vector<std::size_t> counts_;
    std::vector<TLdapAttributeView> attributes_;
};

// Builds the null-terminated array the C API takes. The pointers borrow the strings' own buffers,
// so `attributes` must live unchanged for as long as the list is used. An empty input gives just
// the null, which asks for all user attributes.
std::vector<char*> AttributeList(const std::vector<std::string>& attributes) {
    std::vector<char*> list;
    for (const std::string& a : attributes)
        list.push_back(const_cast<char*>(a.c_str()));
    list.push_back(nullptr);
    return list;
}

int ScopeCode(TLdapScope scope) {
    switch (scope) {
    case TLdapScope::Base:
        return LDAP_SCOPE_BASE;
    case TLdapScope::OneLevel:
        return LDAP_SCOPE_ONELEVEL;
    case TLdapScope::Subtree:
        break;
    }
    return LDAP_SCOPE_SUBTREE;
}

} // namespace

// Entries handed from a thread that reads them to the calling thread, which takes them in
// the order they came: batches of parsed entries with their messages, freed once taken.
// The reading side waits while every batch is full; Abort (its cancel flag) ends it.
class TLdapConnection::TEntryPipe {
  public:
    TEntryPipe() {
        for (std::size_t i = 0; i < kBatches; ++i)
            free_.push_back(std::make_unique<TBatch>());
        filling_ = std::move(free_.back());
        free_.pop_back();
    }

    std::atomic<bool> Abort{false};

    // The reading side: takes the message and its entry.
    void Add(LDAP* ld, TMessage message) {
        filling_->Views.Add(ld, message.get());
        filling_->Messages.push_back(std::move(message));
        if (filling_->Messages.size() < kBatchSize)
            return;
        filling_->Views.Seal();
        std::unique_lock lock(mutex_);
        // The taking side frees a batch within the time it takes to take one.
        changed_.wait(lock, [this] { return !free_.empty() || Abort.load(); });
        if (Abort.load())
            throw TServiceError(Kind::Cancelled, "The directory read was cancelled.");
        full_.push_back(std::move(filling_));
        filling_ = std::move(free_.back());
        free_.pop_back();
        changed_.notify_all();
    }
    // The reading side has ended, with failure when it failed: the entries read before it
    // are still taken first.
    void Close(std::exception_ptr failure) {
        const std::lock_guard lock(mutex_);
        if (!filling_->Messages.empty()) {
            filling_->Views.Seal();
            full_.push_back(std::move(filling_));
        }
        failure_ = failure;
        closed_ = true;
        changed_.notify_all();
    }
    void Wake() {
        const std::lock_guard lock(mutex_);
        changed_.notify_all();
    }

    // The calling side: hands each entry to onEntry until the reading side has ended, then
    // throws its failure if it failed. A set cancel aborts the reading side, which then
    // fails as cancelled.
    void Take(const std::function<void(const TLdapEntryView&)>& onEntry,
              const std::atomic<bool>* cancel) {
        for (;;) {
            std::unique_ptr<TBatch> batch;
            {
                std::unique_lock lock(mutex_);
                // Looked at before each batch and every 100 ms of waiting for one.
                if (cancel && cancel->load(std::memory_order_relaxed))
                    Abort.store(true);
                while (full_.empty() && !closed_) {
                    changed_.wait_for(lock, std::chrono::milliseconds(100));
                    if (cancel && cancel->load(std::memory_order_relaxed))
                        Abort.store(true);
                }
                if (full_.empty()) {
                    if (failure_)
                        std::rethrow_exception(failure_);
                    return;
                }
                batch = std::move(full_.front());
                full_.erase(full_.begin());
            }
            for (std::size_t i = 0; i < batch->Views.Size(); ++i)
                onEntry(batch->Views.View(i));
            batch->Views.Clear();
            batch->Messages.clear();
            const std::lock_guard lock(mutex_);
            free_.push_back(std::move(batch));
            changed_.notify_all();
        }
    }

  private:
    static constexpr std::size_t kBatchSize = 128;
    static constexpr std::size_t kBatches = 4;
    struct TBatch {
        std::vector<TMessage> Messages;
        TEntryViews Views;
    };
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::unique_ptr<TBatch>> free_, full_;
    std::unique_ptr<TBatch> filling_; // the reading side's
    bool closed_ = false;
    std::exception_ptr failure_;
};

TLdapEntry TLdapConnection::ReadEntry(const std::string& dn,
                                      const std::vector<std::string>& attributes,
                                      const std::atomic<bool>* cancel) {
    TLdapEntry entry;
    ReadEntryInPlace(dn, attributes, cancel, After(server_.RequestDeadline),
                     [&entry](const TLdapEntryView& view) { entry = view.Copy(); });
    return entry;
}

void TLdapConnection::ReadEntryInPlace(const std::string& dn,
                                       const std::vector<std::string>& attributes,
                                       const std::atomic<bool>* cancel, const TDeadline& deadline,
                                       const std::function<void(const TLdapEntryView&)>& onEntry) {
    StartTls(cancel);
    const std::string during = "reading " + ServerText(dn);
    std::vector<char*> list = AttributeList(attributes);
    int msgid = 0;
    int rc = ldap_search_ext(ld_, dn.c_str(), LDAP_SCOPE_BASE, "(objectClass=*)", list.data(), 0,
                             nullptr, nullptr, nullptr, 0, &msgid);
    if (rc != LDAP_SUCCESS)
        Fail(rc, during);
    TEntryViews entry;
    bool found = false;
    WaitForResults(
        msgid,
        [&](TMessage& message) {
            const int type = ldap_msgtype(message.get());
            if (type == LDAP_RES_SEARCH_ENTRY) {
                // A base read has one entry; a server that sends more gets the first kept.
                if (!found) {
                    entry.Add(ld_, message.get());
                    entry.Seal();
                    onEntry(entry.View(0));
                }
                found = true;
                return true;
            }
            if (type != LDAP_RES_SEARCH_RESULT)
                return true;
            int code = LDAP_SUCCESS;
            ldap_parse_result(ld_, message.get(), &code, nullptr, nullptr, nullptr, nullptr, 0);
            if (code != LDAP_SUCCESS)
                Fail(code, during);
            return false;
        },
        cancel, deadline, during);
    if (!found)
        throw TServiceError(Kind::Other, "The directory holds no entry " + ServerText(dn) + ".");
}

void TLdapConnection::PagedSearch(const std::string& base, TLdapScope scope,
                                  const std::string& filter,
                                  const std::vector<std::string>& attributes,
                                  std::uint32_t pageSize,
                                  const std::function<void(TLdapEntry&&)>& onEntry,
                                  const std::atomic<bool>* cancel) {
    PagedSearchInPlace(
        base, scope, filter, attributes, pageSize,
        [&onEntry](const TLdapEntryView& entry) { onEntry(entry.Copy()); }, cancel);
}

void TLdapConnection::PagedSearchInPlace(const std::string& base, TLdapScope scope,
                                         const std::string& filter,
                                         const std::vector<std::string>& attributes,
                                         std::uint32_t pageSize,
                                         const std::function<void(const TLdapEntryView&)>& onEntry,
                                         const std::atomic<bool>* cancel, TEntryDelivery delivery) {
    StartTls(cancel);
    if (delivery == TEntryDelivery::SameThread) {
        TEntryViews entry;
        PagedSearchMessages(
            base, scope, filter, attributes, pageSize,
            [&](TMessage& message) {
                entry.Clear();
                entry.Add(ld_, message.get());
                entry.Seal();
                onEntry(entry.View(0));
            },
            cancel);
        return;
    }
    // The connection is the reading thread's alone until it is joined; the entries are
    // taken here, so onEntry runs on the caller's thread as ever.
    TEntryPipe pipe;
    std::thread reader([&] {
        try {
            PagedSearchMessages(
                base, scope, filter, attributes, pageSize,
                [&](TMessage& message) { pipe.Add(ld_, std::move(message)); }, &pipe.Abort);
            pipe.Close(nullptr);
        } catch (...) {
            pipe.Close(std::current_exception());
        }
    });
    struct TJoin {
        TEntryPipe& pipe;
        std::thread& reader;
        ~TJoin() {
            // Ended early (onEntry threw): the reading side stops within a wait's slice.
            pipe.Abort.store(true);
            pipe.Wake();
            reader.join();
        }
    } join{pipe, reader};
    pipe.Take(onEntry, cancel);
}

void TLdapConnection::PagedSearchMessages(const std::string& base, TLdapScope scope,
                                          const std::string& filter,
                                          const std::vector<std::string>& attributes,
                                          std::uint32_t pageSize,
                                          const std::function<void(TMessage&)>& onEntry,
                                          const std::atomic<bool>* cancel) {
    StartTls(cancel);
    const std::string during = "searching " + ServerText(base);
    const std::string where = server_.Host + ":" + std::to_string(server_.Port);
    const TDeadline whole = After(server_.SearchDeadline);
    // Pages may come short, so twice the pages the most entries fill, and some to spare.
    const std::uint64_t maxPages =
        server_.MaxSearchEntries / std::max<std::uint32_t>(pageSize, 1) * 2 + 100;
    std::vector<char*> list = AttributeList(attributes);
    // Cookies seen so far, by hash: one that comes again would start the same pages again.
    // Samba names a whole search by one cookie, so the last one may come again, as long
    // as each page brings entries (the page bound above ends a server that never stops).
    std::unordered_set<std::size_t> cookies;
    std::string previous;
    std::uint64_t entries = 0;
    std::uint64_t pages = 0;
    std::string cookie;
    do {
        if (++pages > maxPages)
            throw TServiceError(Kind::Other, "The domain controller at " + where +
                                                 " sent more than " + std::to_string(maxPages) +
                                                 " pages while " + during +
                                                 "; the search was stopped.");
        berval cookieValue{};
        cookieValue.bv_val = cookie.data();
        cookieValue.bv_len = cookie.size();
        LDAPControl* rawControl = nullptr;
        int rc = ldap_create_page_control(ld_, static_cast<ber_int_t>(pageSize), &cookieValue, 1,
                                          &rawControl);
        TControlPtr control(rawControl);
        if (rc != LDAP_SUCCESS)
            Fail(rc, "asking for paged results");
        LDAPControl* controls[] = {control.get(), nullptr};
        int msgid = 0;
        rc = ldap_search_ext(ld_, base.c_str(), ScopeCode(scope), filter.c_str(), list.data(), 0,
                             controls, nullptr, nullptr, 0, &msgid);
        if (rc != LDAP_SUCCESS)
            Fail(rc, during);
        previous.swap(cookie);
        cookie.clear();
        const std::uint64_t entriesBefore = entries;
        WaitForResults(
            msgid,
            [&](TMessage& message) {
                const int type = ldap_msgtype(message.get());
                if (type == LDAP_RES_SEARCH_ENTRY) {
                    if (++entries > server_.MaxSearchEntries)
                        throw TServiceError(
                            Kind::Other, "The domain controller at " + where + " sent more than " +
                                             std::to_string(server_.MaxSearchEntries) +
                                             " entries while " + during +
                                             "; the search was stopped.");
                    onEntry(message);
                    return true;
                }
                if (type != LDAP_RES_SEARCH_RESULT)
                    return true; // references to other partitions are not followed
                int code = LDAP_SUCCESS;
                LDAPControl** rawReplies = nullptr;
                if (ldap_parse_result(ld_, message.get(), &code, nullptr, nullptr, nullptr,
                                      &rawReplies, 0) != LDAP_SUCCESS)
                    Fail(LDAP_DECODING_ERROR, during);
                TControlsPtr replies(rawReplies);
                if (code != LDAP_SUCCESS)
                    Fail(code, during);
                if (LDAPControl* page =
                        ldap_control_find(LDAP_CONTROL_PAGEDRESULTS, replies.get(), nullptr)) {
                    ber_int_t estimate = 0;
                    berval next{};
                    if (ldap_parse_pageresponse_control(ld_, page, &estimate, &next) ==
                            LDAP_SUCCESS &&
                        next.bv_val) {
                        cookie.assign(next.bv_val, next.bv_len);
                        ber_memfree(next.bv_val);
                    }
                }
                return false;
            },
            cancel, Earlier(whole, After(server_.RequestDeadline)), during);
        const bool sameSearchGoesOn = cookie == previous && entries > entriesBefore;
        if (!cookie.empty() && !sameSearchGoesOn &&
            !cookies.insert(std::hash<std::string>{}(cookie)).second)
            throw TServiceError(Kind::Other, "The domain controller at " + where +
                                                 " repeated a paging cookie while " + during +
                                                 ", which would never end; the search was "
                                                 "stopped.");
    } while (!cookie.empty());
}

// Checks that a batch begins exactly where the read stands and gives the next index to ask from,
// or 0 after the last batch. Asked from 1500, a reply of 1500-2999 gives 3000; a reply from 1000
// would repeat values and one from 2000 would skip some, so both throw.
std::uint32_t TLdapConnection::NextRangeStart(const TLdapRange& range, std::uint32_t from,
                                              std::string_view attribute,
                                              const std::string& dn) const {
    std::string problem;
    if (range.Low != from)
        problem = "starts elsewhere";
    else if (!range.Last && range.High == UINT32_MAX)
        problem = "leaves no room for more";
    // High + 1 cannot wrap to 0 here, because the highest index was ruled out above.
    if (problem.empty())
        return range.Last ? 0 : range.High + 1;
    const std::string sent = std::string(attribute) + ";range=" + std::to_string(range.Low) + "-" +
                             (range.Last ? std::string("*") : std::to_string(range.High));
    throw TServiceError(Kind::Other, "The domain controller at " + server_.Host + ":" +
                                         std::to_string(server_.Port) + " sent " + sent + " of " +
                                         ServerText(dn) + " when values from " +
                                         std::to_string(from) + " on were asked for; that " +
                                         problem + ", so the read was stopped.");
}

std::vector<std::string> TLdapConnection::ReadRangedValues(const std::string& dn,
                                                           const std::string& attribute,
                                                           std::uint32_t from, std::uint32_t step,
                                                           const std::atomic<bool>* cancel) {
    std::vector<std::string> values;
    ForEachRangedValue(
        dn, attribute, from, step,
        [&values](std::string_view value) { values.emplace_back(value); }, cancel);
    return values;
}

void TLdapConnection::ForEachRangedValue(const std::string& dn, const std::string& attribute,
                                         std::uint32_t from, std::uint32_t step,
                                         const std::function<void(std::string_view value)>& onValue,
                                         const std::atomic<bool>* cancel) {
    std::uint64_t values = 0;
    const TDeadline whole = After(server_.SearchDeadline);
    // Each round moves `from` forward by the values it brought, so the bound on values is
    // a bound on rounds too.
    for (bool more = true; more;) {
        if (values > server_.MaxSearchEntries)
            throw TServiceError(Kind::Other, "The domain controller at " + server_.Host + ":" +
                                                 std::to_string(server_.Port) + " sent more than " +
                                                 std::to_string(server_.MaxSearchEntries) +
                                                 " values of " + attribute + " of " +
                                                 ServerText(dn) + "; the read was stopped.");
        // Past the last index no range can be asked for.
        const std::uint64_t last = step > 0 ? std::uint64_t(from) + step - 1 : 0;
        const std::string upper =
            step > 0 ? std::to_string(std::min<std::uint64_t>(last, UINT32_MAX)) : "*";
        const std::string asked = attribute + ";range=" + std::to_string(from) + "-" + upper;
        more = false;
        ReadEntryInPlace(dn, {asked}, cancel, Earlier(whole, After(server_.RequestDeadline)),
                         [&](const TLdapEntryView& entry) {
                             const TLdapAttributeView* got = nullptr;
                             TLdapRange range;
                             for (const TLdapAttributeView& a : entry.Attributes)
                                 if (ParseLdapRange(a.Name, attribute, range)) {
                                     got = &a;
                                     break;
                                 }
                             // No values at all past the end, or a server that ignores ranges and
                             // sent the whole attribute (then everything from `from` on is what was
                             // asked for).
                             if (!got) {
                                 if (const TLdapValues* all = entry.Find(attribute);
                                     all && from < all->size())
                                     for (const std::string_view value : all->subspan(from))
                                         onValue(value);
                                 return;
                             }
                             const std::uint32_t next = NextRangeStart(range, from, attribute, dn);
                             for (const std::string_view value : got->Values)
                                 onValue(value);
                             values += got->Values.size();
                             if (range.Last || got->Values.empty())
                                 return;
                             from = next;
                             more = true;
                         });
    }
}

} // namespace quendry
