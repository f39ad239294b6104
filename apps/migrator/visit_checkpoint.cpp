/*
 * Copies a visit's table files to a folder inside the data folder and puts them back when the
 * visit did not complete. Take clears an older checkpoint, copies the files and then lists them in
 * a manifest. Restore and RecoverAtStart act on what ReadManifest returns: a complete manifest
 * leads to the files being replaced, anything else to the folder being deleted. Apart from the
 * data folder's path all state lies on disk, so a new process can finish the work of one that
 * died.
 */
#include "apps/migrator/visit_checkpoint.h"

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "platform/base/exception.h"
#include "platform/locale/case_mapping.h"
#include "platform/text/unicode.h"

namespace qvn {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kManifestName = "manifest";
constexpr std::string_view kManifestHeader = "QVNMigrator checkpoint 1";
constexpr std::string_view kManifestEnd = "end";

std::string Utf8(std::u16string_view text) {
    return platform::text::Utf16ToUtf8(text, platform::text::ConversionMode::Replacing);
}

std::u16string Utf16(std::string_view text) {
    return platform::text::Utf8ToUtf16(text, platform::text::ConversionMode::Replacing);
}

// Changes only the bytes a to z, so the bytes of multi-byte UTF-8 characters stay as they are.
std::string UpperAscii(std::string text) {
    for (char& c : text) {
        if (c >= 'a' && c <= 'z') {
            c = char(c - 'a' + 'A');
        }
    }
    return text;
}

[[noreturn]] void Fail(const std::string& what, const std::error_code& ec) {
    throw platform::Exception(Utf16("Checkpoint: " + what + ": " + ec.message()));
}

// Copies `from` to `to` through a temporary name, so `to` is whole or absent.
void CopyWhole(const fs::path& from, const fs::path& to) {
    std::error_code ec;
    // The part file sits in the target's folder, so the rename replaces the target in one step.
    // For ITEM.dat it is ITEM.dat.part, whose name up to the last dot is ITEM.dat, so FilesOf does
    // not count it among ITEM's files. A part left by an interrupted copy is overwritten next
    // time.
    const fs::path part = to.string() + ".part";
    fs::copy_file(from, part, fs::copy_options::overwrite_existing, ec);
    if (!ec) {
        fs::rename(part, to, ec);
    }
    if (ec) {
        Fail("cannot copy " + from.string(), ec);
    }
}

}  // namespace

TVisitCheckpoint::TVisitCheckpoint(std::string dataFolder) : FDataFolder(std::move(dataFolder)) {}

std::string TVisitCheckpoint::Folder() const {
    return (fs::path(FDataFolder) / ".qvnmigrator-checkpoint").string();
}

std::vector<std::string> TVisitCheckpoint::FilesOf(const std::u16string& table) const {
    const std::string wanted = UpperAscii(Utf8(table));
    std::vector<std::string> files;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(FDataFolder, ec)) {
        const std::string name = entry.path().filename().string();
        // The last dot decides: A.B.dat belongs to table A.B, not to A. A name that begins with
        // its only dot, or has none, belongs to no table.
        const std::size_t dot = name.rfind('.');
        if (entry.is_regular_file() && dot != std::string::npos && dot > 0 &&
            UpperAscii(name.substr(0, dot)) == wanted) {
            files.push_back(name);
        }
    }
    if (ec) {
        Fail("cannot list " + FDataFolder, ec);
    }
    return files;
}

void TVisitCheckpoint::Take(std::u16string_view visit, const std::vector<std::u16string>& tables) {
    // An older checkpoint must go first, or its manifest could vouch for a folder of mixed files
    // while the new copies are being made.
    Discard();
    std::error_code ec;
    fs::create_directory(Folder(), ec);
    if (ec) {
        Fail("cannot create " + Folder(), ec);
    }
    std::vector<std::string> files;
    for (const std::u16string& table : tables) {
        for (const std::string& name : FilesOf(table)) {
            CopyWhole(fs::path(FDataFolder) / name, fs::path(Folder()) / name);
            files.push_back(name);
        }
    }
    // The manifest last: until its closing line is there the checkpoint does not count.
    std::ofstream out((fs::path(Folder()) / kManifestName).string(), std::ios::trunc);
    out << kManifestHeader << "\nvisit " << Utf8(visit) << "\n";
    for (const std::u16string& table : tables) {
        out << "table " << Utf8(table) << "\n";
    }
    for (const std::string& name : files) {
        out << "file " << name << "\n";
    }
    out << kManifestEnd << "\n";
    // Buffered text may reach the disk only on close, so the stream is tested after it; a full
    // disk would otherwise go unnoticed.
    out.close();
    if (!out) {
        Fail("cannot write the manifest", std::make_error_code(std::errc::io_error));
    }
}

std::optional<TVisitCheckpoint::TManifest> TVisitCheckpoint::ReadManifest() const {
    std::ifstream in((fs::path(Folder()) / kManifestName).string());
    std::string line;
    if (!std::getline(in, line) || line != kManifestHeader) {
        return std::nullopt;
    }
    TManifest manifest;
    bool whole = false;
    while (std::getline(in, line)) {
        if (line == kManifestEnd) {
            whole = true;
            break;
        }
        if (line.rfind("visit ", 0) == 0) {
            manifest.Visit = Utf16(line.substr(6));
        } else if (line.rfind("table ", 0) == 0) {
            manifest.Tables.push_back(Utf16(line.substr(6)));
        } else if (line.rfind("file ", 0) == 0 && line.find('/') == std::string::npos) {
            // A name with a slash does not get here but voids the whole manifest below, because
            // Restore joins these names to folder paths.
            manifest.Files.push_back(line.substr(5));
        } else {
            return std::nullopt;
        }
    }
    if (!whole) {
        return std::nullopt;
    }
    return manifest;
}

bool TVisitCheckpoint::Restore() {
    std::error_code ec;
    if (!fs::exists(Folder(), ec)) {
        return false;
    }
    const std::optional<TManifest> manifest = ReadManifest();
    if (manifest) {
        // Deletion goes by table and not by the saved list, so files the visit created, which have
        // no saved copy, disappear too.
        for (const std::u16string& table : manifest->Tables) {
            for (const std::string& name : FilesOf(table)) {
                fs::remove(fs::path(FDataFolder) / name, ec);
                if (ec) {
                    Fail("cannot remove " + name, ec);
                }
            }
        }
        for (const std::string& name : manifest->Files) {
            CopyWhole(fs::path(Folder()) / name, fs::path(FDataFolder) / name);
        }
    }
    // A failure above throws before this point and leaves the checkpoint in place for another
    // attempt.
    Discard();
    return manifest.has_value();
}

void TVisitCheckpoint::Discard() {
    std::error_code ec;
    fs::remove_all(Folder(), ec);
    if (ec) {
        Fail("cannot remove " + Folder(), ec);
    }
}

std::optional<std::u16string> TVisitCheckpoint::RecoverAtStart() {
    std::error_code ec;
    if (!fs::exists(Folder(), ec)) {
        return std::nullopt;
    }
    // No other process may have the database open while its files are put back: take the
    // whole lock file for writing (every session holds a share of it while it is connected).
    const std::string lockPath = (fs::path(FDataFolder) / "tarn.lck").string();
    const int fd = ::open(lockPath.c_str(), O_RDWR | O_CLOEXEC);
    if (fd >= 0) {
        // The braces zero the other members: start 0 with length 0 covers the whole file, and
        // open-file-description locks require a zero l_pid.
        struct flock lock {};
        lock.l_type = F_WRLCK;
        lock.l_whence = SEEK_SET;
        // This call does not wait; a share held elsewhere makes it fail at once. The lock lasts
        // until fd is closed, hence the close on each way out.
        if (::fcntl(fd, F_OFD_SETLK, &lock) != 0) {
            ::close(fd);
            throw platform::Exception(
                u"Checkpoint: the database is in use by another program; its interrupted "
                u"upgrade cannot be put back now.");
        }
    }
    // Read before restoring, because Restore deletes the folder and with it the visit's name that
    // is returned.
    std::optional<TManifest> manifest = ReadManifest();
    std::optional<std::u16string> restored;
    try {
        if (manifest) {
            Restore();
            restored = manifest->Visit;
        } else {
            Discard();
        }
    } catch (...) {
        if (fd >= 0) {
            ::close(fd);
        }
        throw;
    }
    if (fd >= 0) {
        ::close(fd);
    }
    return restored;
}

}  // namespace qvn
