#include "accounts/nss/HomeDirectory.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <functional>
#include <string_view>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>
#include <vector>

namespace quendry {

namespace {

// A folder is read once this many homes in it were asked: fewer are looked up one by one.
constexpr unsigned ReadAfter = 16;
// A folder with more names than this is not kept (its homes are looked up one by one).
constexpr std::size_t MostNames = std::size_t{1} << 22;
// Folders counted at most: past them, homes in new ones are looked up one by one.
constexpr std::size_t MostFolders = 256;
// What TFolderNames::KindOf says of a name the folder does not hold: no DT_* value.
constexpr unsigned char NoSuchName = 0xFF;

// One look-up of the whole path, following links and mounting nothing.
std::optional<bool> LookUp(const std::string& path) {
    struct stat st {};
    if (::fstatat(AT_FDCWD, path.c_str(), &st, AT_NO_AUTOMOUNT) == 0)
        return S_ISDIR(st.st_mode);
    if (errno == ENOENT || errno == ENOTDIR)
        return false;
    return std::nullopt;
}

// File systems whose folders list every name a look-up finds. An automounter's (autofs)
// lists only what it has mounted, and others may make names up as they are looked up:
// their homes are looked up one by one.
bool ListsEveryName(long type) {
    switch (static_cast<std::uint32_t>(type)) {
    case 0xEF53:     // ext2, ext3, ext4
    case 0x58465342: // xfs
    case 0x9123683E: // btrfs
    case 0x01021994: // tmpfs
    case 0x2FC12FC1: // zfs
    case 0xF2F52010: // f2fs
    case 0x794C7630: // overlay
    case 0x6969:     // nfs
        return true;
    default:
        return false;
    }
}

std::uint64_t HashOf(std::string_view name) {
    return std::hash<std::string_view>{}(name);
}

// The names of one folder and their kinds, as one read of it found them.
class TFolderNames {
  public:
    // Reads the folder; false (and nothing kept) when it cannot be read whole, cannot be
    // searched, or its file system may not list every name. missing: it is not there (or
    // no directory), so neither is any name in it.
    bool Read(const std::string& folder, bool& missing) {
        DIR* dir = ::opendir(folder.c_str());
        missing = !dir && (errno == ENOENT || errno == ENOTDIR);
        if (!dir)
            return false;
        const bool read = ReadOpen(dir);
        ::closedir(dir);
        if (!read) {
            names_ = {};
            slots_ = {};
        }
        return read;
    }

    // The kind of name (a DT_* value), NoSuchName when the folder has no such name.
    unsigned char KindOf(std::string_view name) const {
        const std::size_t mask = slots_.size() - 1;
        for (std::size_t i = HashOf(name) & mask;; i = (i + 1) & mask) {
            const std::uint32_t slot = slots_[i];
            if (slot == 0)
                return NoSuchName;
            // An entry: its kind, its name, then a NUL.
            const char* entry = names_.data() + slot - 1;
            if (std::strncmp(entry + 1, name.data(), name.size()) == 0 &&
                entry[1 + name.size()] == '\0')
                return static_cast<unsigned char>(entry[0]);
        }
    }

  private:
    bool ReadOpen(DIR* dir) {
        struct statfs fs {};
        // Read access lists the names; search access is what a look-up needs.
        if (::fstatfs(::dirfd(dir), &fs) != 0 || !ListsEveryName(fs.f_type) ||
            ::faccessat(::dirfd(dir), ".", X_OK, AT_EACCESS) != 0)
            return false;
        std::vector<std::uint32_t> entries;
        for (;;) {
            errno = 0;
            const dirent* entry = ::readdir(dir);
            if (!entry)
                break;
            const std::string_view name = entry->d_name;
            if (name == "." || name == "..")
                continue;
            if (entries.size() >= MostNames || names_.size() + name.size() + 2 >= UINT32_MAX)
                return false;
            entries.push_back(static_cast<std::uint32_t>(names_.size()));
            names_ += static_cast<char>(entry->d_type);
            names_ += name;
            names_ += '\0';
        }
        if (errno != 0)
            return false;
        std::size_t count = 16;
        while (count < entries.size() * 2)
            count *= 2;
        slots_.assign(count, 0);
        for (const std::uint32_t at : entries) {
            const std::string_view name(names_.data() + at + 1);
            std::size_t i = HashOf(name) & (count - 1);
            while (slots_[i] != 0)
                i = (i + 1) & (count - 1);
            slots_[i] = at + 1;
        }
        return true;
    }

    std::string names_;                // each entry's kind, name and NUL, one after another
    std::vector<std::uint32_t> slots_; // an entry's offset + 1, 0 for none
};

struct TFolder {
    std::string Path;
    unsigned Asked = 0;
    bool Tried = false;   // read, or found unreadable
    bool Listed = false;  // read: Names holds every name in it
    bool Missing = false; // not there: no home in it exists
    TFolderNames Names;
};

} // namespace

struct THomeDirectories::TState {
    std::vector<TFolder> Folders;
    TFolder* Last = nullptr; // the folder of the last home asked
    // The last home looked up one by one and its answer.
    std::string Path;
    std::optional<bool> Answer;
    bool Looked = false;

    TFolder* FolderOf(std::string_view path) {
        if (Last && Last->Path == path)
            return Last;
        for (TFolder& folder : Folders)
            if (folder.Path == path)
                return Last = &folder;
        if (Folders.size() >= MostFolders)
            return nullptr;
        // Room for every folder from the start: Last stays where it points.
        if (Folders.capacity() < MostFolders)
            Folders.reserve(MostFolders);
        Folders.push_back(TFolder{std::string(path), 0, false, false, false, {}});
        return Last = &Folders.back();
    }

    std::optional<bool> LookedUp(const std::string& path) {
        if (!Looked || Path != path) {
            Answer = LookUp(path);
            Path = path;
            Looked = true;
        }
        return Answer;
    }
};

THomeDirectories::THomeDirectories() : state_(std::make_unique<TState>()) {}
THomeDirectories::~THomeDirectories() = default;

std::optional<bool> THomeDirectories::Exists(const std::string& path) {
    // An empty home makes login start in /: no home of the user's own.
    if (path.empty())
        return false;
    // Only a plain name in an absolute folder is answered from the folder's names: a
    // trailing slash, "." or ".." means what the look-up makes of it.
    const std::size_t slash = path.rfind('/');
    const std::string_view name = std::string_view(path).substr(slash + 1);
    if (path[0] != '/' || name.empty() || name == "." || name == "..")
        return state_->LookedUp(path);
    TFolder* folder = state_->FolderOf(std::string_view(path).substr(0, slash == 0 ? 1 : slash));
    if (!folder)
        return state_->LookedUp(path);
    if (!folder->Tried && ++folder->Asked >= ReadAfter) {
        folder->Tried = true;
        folder->Listed = folder->Names.Read(folder->Path, folder->Missing);
    }
    if (folder->Missing)
        return false;
    if (!folder->Listed)
        return state_->LookedUp(path);
    switch (folder->Names.KindOf(name)) {
    case NoSuchName:
        return false;
    case DT_DIR:
        return true;
    case DT_LNK:
    case DT_UNKNOWN:
        // Where it leads, or a kind the file system did not say.
        return state_->LookedUp(path);
    default:
        return false;
    }
}

} // namespace quendry
