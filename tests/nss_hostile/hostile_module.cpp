// A small NSS module that plays a directory service (LDAP, SSSD ...) handing out what a
// passwd file cannot hold: line breaks in names and GECOS fields, and entries larger than
// the first buffer a caller offers, among them a group of 100,000 members. nss_wrapper
// loads it beside its files. (nss_wrapper itself grows a member list one realloc at a
// time, which under AddressSanitizer copies for minutes: the crowd lives here instead.)

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <grp.h>
#include <nss.h>
#include <pwd.h>
#include <string>
#include <vector>

namespace {

// Serves two fixed users and two fixed groups through the entry points that glibc finds by name,
// _nss_ plus the service plus the function. An entry point picks a record from Users() or Groups()
// and passes it to FillUser or FillGroup, which copy it into the caller's buffer through TBuffer.
// If it does not fit, the caller is told to come back with a larger buffer. Listings keep their
// place in nextUser and nextGroup, which the set functions rewind; lookups by name or id leave
// both alone.
struct TModuleUser {
    std::string Name;
    std::string Gecos;
    uid_t Uid;
    gid_t Gid;
};

struct TModuleGroup {
    std::string Name;
    gid_t Gid;
    std::vector<std::string> Members;
};

const std::vector<TModuleUser>& Users() {
    static const std::vector<TModuleUser> users = {
        {"line\nbreak", "Line\nBreak,Room\r\n4,\n", 70001, 70000},
        {"dir-wide", std::string(70000, 'W') + ",wide", 70002, 70000},
    };
    return users;
}

std::vector<std::string> Crowd() {
    std::vector<std::string> members;
    // 99,998 generated names plus the two below make 100,000. Those two come last, so a list cut
    // short loses them.
    for (int i = 0; i < 100000 - 2; ++i)
        members.push_back("m" + std::to_string(i));
    members.push_back("member0");
    // Not valid UTF-8: 0xff and 0xfe cannot occur in it, and 0xc3 would need a continuation byte
    // where "(" stands.
    members.push_back("\xff\xfe\xc3(inv");
    return members;
}

const std::vector<TModuleGroup>& Groups() {
    // "alice" and the last member of the second group are not users of this module; a member list
    // may name accounts it does not have.
    static const std::vector<TModuleGroup> groups = {
        {"crowd", 2000, Crowd()},
        {"dir\nteam", 70000, {"line\nbreak", "alice", "no\nsuch\nuser"}},
    };
    return groups;
}

// One position per list for the whole process, so two listings of the same kind cannot run
// interleaved.
std::size_t nextUser = 0;
std::size_t nextGroup = 0;

// Hands out pieces of the caller's buffer; false when it is too small.
class TBuffer {
  public:
    TBuffer(char* buffer, std::size_t size) : at_(buffer), left_(size) {}

    char* Text(const std::string& text) {
        // The extra byte is for the terminating null, and text needs no alignment.
        char* out = static_cast<char*>(Take(text.size() + 1, 1));
        if (out)
            std::memcpy(out, text.c_str(), text.size() + 1);
        return out;
    }

    void* Take(std::size_t size, std::size_t align) {
        // Bytes to skip to reach the alignment. An address 5 past a multiple of 8 gives (8 - 5) %
        // 8 = 3; the outer remainder turns 8 into 0 for one already aligned.
        const std::size_t pad = (align - reinterpret_cast<std::uintptr_t>(at_) % align) % align;
        if (left_ < pad + size)
            return nullptr;
        char* out = at_ + pad;
        at_ += pad + size;
        left_ -= pad + size;
        return out;
    }

  private:
    // Both move together, so at_ + left_ stays the end of the caller's buffer. A failed Take
    // changes neither.
    char* at_;
    std::size_t left_;
};

// TRYAGAIN with ERANGE is the NSS signal for a buffer that is too small; the caller repeats the
// call with more room.
nss_status TooSmall(int* errnop) {
    *errnop = ERANGE;
    return NSS_STATUS_TRYAGAIN;
}

// Also ends a listing, when the position has passed the last entry.
nss_status NotFound(int* errnop) {
    *errnop = ENOENT;
    return NSS_STATUS_NOTFOUND;
}

nss_status FillUser(const TModuleUser& user, passwd* pw, char* buffer, std::size_t size,
                    int* errnop) {
    TBuffer buf(buffer, size);
    pw->pw_name = buf.Text(user.Name);
    pw->pw_passwd = buf.Text("x");
    pw->pw_gecos = buf.Text(user.Gecos);
    pw->pw_dir = buf.Text("/nonexistent");
    pw->pw_shell = buf.Text("/bin/false");
    // One check covers all five copies. After a failure some fields of pw may already be set, so
    // they count only on success.
    if (!pw->pw_name || !pw->pw_passwd || !pw->pw_gecos || !pw->pw_dir || !pw->pw_shell)
        return TooSmall(errnop);
    pw->pw_uid = user.Uid;
    pw->pw_gid = user.Gid;
    return NSS_STATUS_SUCCESS;
}

nss_status FillGroup(const TModuleGroup& group, struct group* gr, char* buffer, std::size_t size,
                     int* errnop) {
    TBuffer buf(buffer, size);
    // The pointer array comes first and has one slot more for the closing null. For "crowd" it
    // takes 100,001 * 8 = 800,008 bytes on a 64-bit system, before any name is copied.
    auto** members =
        static_cast<char**>(buf.Take((group.Members.size() + 1) * sizeof(char*), alignof(char*)));
    if (!members)
        return TooSmall(errnop);
    for (std::size_t i = 0; i < group.Members.size(); ++i) {
        members[i] = buf.Text(group.Members[i]);
        if (!members[i])
            return TooSmall(errnop);
    }
    members[group.Members.size()] = nullptr;
    gr->gr_name = buf.Text(group.Name);
    gr->gr_passwd = buf.Text("x");
    if (!gr->gr_name || !gr->gr_passwd)
        return TooSmall(errnop);
    gr->gr_gid = group.Gid;
    gr->gr_mem = members;
    return NSS_STATUS_SUCCESS;
}

} // namespace

extern "C" {

nss_status _nss_quendryhostile_setpwent(int) {
    nextUser = 0;
    return NSS_STATUS_SUCCESS;
}

// Nothing to release, and the position stays where it is until setpwent.
nss_status _nss_quendryhostile_endpwent() {
    return NSS_STATUS_SUCCESS;
}

// A buffer too small leaves the entry to be asked for again.
nss_status _nss_quendryhostile_getpwent_r(passwd* pw, char* buffer, std::size_t size, int* errnop) {
    if (nextUser >= Users().size())
        return NotFound(errnop);
    const nss_status status = FillUser(Users()[nextUser], pw, buffer, size, errnop);
    if (status == NSS_STATUS_SUCCESS)
        ++nextUser;
    return status;
}

// Compares whole names, so "line" does not find the user whose name continues after a line break.
nss_status _nss_quendryhostile_getpwnam_r(const char* name, passwd* pw, char* buffer,
                                          std::size_t size, int* errnop) {
    for (const auto& user : Users())
        if (user.Name == name)
            return FillUser(user, pw, buffer, size, errnop);
    return NotFound(errnop);
}

nss_status _nss_quendryhostile_getpwuid_r(uid_t uid, passwd* pw, char* buffer, std::size_t size,
                                          int* errnop) {
    for (const auto& user : Users())
        if (user.Uid == uid)
            return FillUser(user, pw, buffer, size, errnop);
    return NotFound(errnop);
}

nss_status _nss_quendryhostile_setgrent(int) {
    nextGroup = 0;
    return NSS_STATUS_SUCCESS;
}

nss_status _nss_quendryhostile_endgrent() {
    return NSS_STATUS_SUCCESS;
}

nss_status _nss_quendryhostile_getgrent_r(struct group* gr, char* buffer, std::size_t size,
                                          int* errnop) {
    if (nextGroup >= Groups().size())
        return NotFound(errnop);
    // "crowd" is the first group and needs well over a megabyte. The position moves on only after
    // success, otherwise the retry with a larger buffer would return the second group and lose
    // this one.
    const nss_status status = FillGroup(Groups()[nextGroup], gr, buffer, size, errnop);
    if (status == NSS_STATUS_SUCCESS)
        ++nextGroup;
    return status;
}

nss_status _nss_quendryhostile_getgrnam_r(const char* name, struct group* gr, char* buffer,
                                          std::size_t size, int* errnop) {
    for (const auto& group : Groups())
        if (group.Name == name)
            return FillGroup(group, gr, buffer, size, errnop);
    return NotFound(errnop);
}

nss_status _nss_quendryhostile_getgrgid_r(gid_t gid, struct group* gr, char* buffer,
                                          std::size_t size, int* errnop) {
    for (const auto& group : Groups())
        if (group.Gid == gid)
            return FillGroup(group, gr, buffer, size, errnop);
    return NotFound(errnop);
}

} // extern "C"
