#include "engines/tarn/core/support_os.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>
#include <map>
#include <vector>

#include "engines/tarn/core/tarn_engine_error.h"
#include "platform/text/code_page.h"
#include "platform/text/unicode.h"

namespace tarn {

TErrorCode OSErrorToEngineError(int osError) noexcept {
    switch (osError) {
        case ENOENT:
        case ENOTDIR:
            return TARN_OSENOENT;
        case EMFILE:
        case ENFILE:
            return TARN_OSEMFILE;
        case EACCES:
        case EPERM:
        case EROFS:
        case EEXIST:
        case ETXTBSY:
        case EAGAIN:
            return TARN_OSEACCES;
        case EBADF:
            return TARN_OSEBADF;
        case ENOMEM:
            return TARN_OSENOMEM;
        case ENODEV:
        case ENXIO:
            return TARN_OSENODEV;
        case EXDEV:
            return TARN_OSENOTSAM;
        default:
            return TARN_OSUNKNOWN;
    }
}

TErrorCode LastOSErrorToEngineError() noexcept {
    return OSErrorToEngineError(errno);
}

int LastOSError() noexcept {
    return errno;
}

std::string ToOSPath(std::string_view name) {
    using namespace platform::text;
    std::string path = Utf16ToUtf8(CodePageToUtf16(name, kTarnCodePage, ConversionMode::Replacing),
                                   ConversionMode::Replacing);
    std::replace(path.begin(), path.end(), '\\', '/');
    return path;
}

std::string FromOSPath(std::string_view path) {
    using namespace platform::text;
    return Utf16ToCodePage(Utf8ToUtf16(path, ConversionMode::Replacing), kTarnCodePage,
                           ConversionMode::Replacing);
}

// --- Processes and the system -----------------------------------------------------------------

uint32_t CurrentProcessID() {
    return static_cast<uint32_t>(getpid());
}

uint32_t CurrentThreadID() {
    return static_cast<uint32_t>(gettid());
}

int64_t OSVersionNumber() {
    utsname u{};
    if (uname(&u) != 0)
        return 0;
    int major = std::atoi(u.release);
    const char* dot = std::strchr(u.release, '.');
    int64_t value = int64_t{major} * 10000;
    if (dot != nullptr) {
        // The minor number read as the fraction of a currency text ("6.1" -> 6.1).
        int64_t unit = 1000;
        for (const char* p = dot + 1; *p >= '0' && *p <= '9' && unit > 0; ++p, unit /= 10) {
            value += (*p - '0') * unit;
        }
    }
    return value;
}

uint32_t OSPlatformID() {
    return 2;
}

// --- Critical sections ------------------------------------------------------------------------

bool AllocCriticalSection(std::unique_ptr<TCriticalSection>& section) {
    section = std::make_unique<TCriticalSection>();
    return true;
}

bool InitCriticalSection(TCriticalSection* section) {
    return section != nullptr;
}

bool EnterSection(TCriticalSection* section) {
    if (section == nullptr)
        return false;
    section->lock();
    return true;
}

bool LeaveSection(TCriticalSection* section) {
    if (section == nullptr)
        return false;
    section->unlock();
    return true;
}

bool DeleteSection(TCriticalSection* section) {
    return section != nullptr;
}

bool FreeCriticalSection(std::unique_ptr<TCriticalSection>& section) {
    bool had = section != nullptr;
    section.reset();
    return had;
}

// --- Events -----------------------------------------------------------------------------------

void TEvent::Signal() {
    std::lock_guard<std::mutex> lock(FLock);
    FSignalled = true;
    FChanged.notify_all();
}

void TEvent::Clear() {
    std::lock_guard<std::mutex> lock(FLock);
    FSignalled = false;
}

bool TEvent::Wait(uint32_t ms) {
    std::unique_lock<std::mutex> lock(FLock);
    if (ms == kInfinite) {
        FChanged.wait(lock, [this] { return FSignalled; });
        return true;
    }
    return FChanged.wait_for(lock, std::chrono::milliseconds(ms), [this] { return FSignalled; });
}

bool CreateTimerEvent(std::unique_ptr<TEvent>& event) {
    event = std::make_unique<TEvent>();
    return true;
}

bool SignalEvent(TEvent* event) {
    if (event == nullptr)
        return false;
    event->Signal();
    return true;
}

bool ClearEvent(TEvent* event) {
    if (event == nullptr)
        return false;
    event->Clear();
    return true;
}

int WaitForEvent(TEvent* event, uint32_t ms) {
    if (event == nullptr)
        return kWaitFailed;
    return event->Wait(ms) ? kWaitSignalled : kWaitTimedOut;
}

bool CloseAndClearHandle(std::unique_ptr<TEvent>& event) {
    bool had = event != nullptr;
    event.reset();
    return had;
}

// --- Files ------------------------------------------------------------------------------------

namespace {

// The byte ranges each handle holds inside this process, in offset order, never overlapping
// and never neighbours (a range taken next to a held one joins it).
// A double-ended queue: a transaction's record locks come in runs of rising or of falling
// offsets (a record's lock byte falls as its number rises, so a walk in record order takes
// them falling) and go all at once, so a take adds at either end without moving the others,
// and a lookup is a binary search; the handle's entry of the last call is remembered, as
// calls come in runs.
using THeldRanges = std::deque<TFileRegion>;

class TRegionLocks {
public:
    bool Take(TOSFile file, int64_t offset, int64_t length) {
        std::lock_guard<std::mutex> lock(FLock);
        THeldRanges& held = HeldOf(file);
        // The ranges never overlap: only the first at or after `offset` and the one before it
        // can reach into the new one.
        auto next = held.end();
        if (!held.empty() && held.back().Offset >= offset) {
            next = held.front().Offset >= offset ? held.begin() : LowerBound(held, offset);
        }
        if (next != held.end() && next->Offset < offset + length) {
            errno = EAGAIN;
            return false;
        }
        if (next != held.begin() && std::prev(next)->Offset + std::prev(next)->Length > offset) {
            errno = EAGAIN;
            return false;
        }
        if (!OsLock(file, F_WRLCK, offset, length))
            return false;
        // A range that meets a held one joins it, so that the held ranges are never neighbours
        // and a run of records locked one by one is one range (and one release).
        const bool joinsNext = next != held.end() && next->Offset == offset + length;
        if (next != held.begin() && std::prev(next)->Offset + std::prev(next)->Length == offset) {
            TFileRegion& before = *std::prev(next);
            before.Length += length;
            if (joinsNext) {
                before.Length += next->Length;
                held.erase(next);
            }
        } else if (joinsNext) {
            next->Offset = offset;
            next->Length += length;
        } else {
            held.insert(next, TFileRegion{offset, length});
        }
        return true;
    }

    // A release may be a part of a held range (a run of records locked in one call, or one by
    // one and joined, then released record by record): the parts before and after it stay held.
    bool Release(TOSFile file, int64_t offset, int64_t length) {
        std::lock_guard<std::mutex> lock(FLock);
        THeldRanges* held = FindHeld(file);
        if (held == nullptr) {
            errno = ENOLCK;
            return false;
        }
        auto r = Containing(*held, offset);
        if (r == held->end() || length <= 0 || r->Length - (offset - r->Offset) < length) {
            errno = ENOLCK;
            return false;
        }
        if (!OsLock(file, F_UNLCK, offset, length))
            return false;
        const TFileRegion whole = *r;
        const TFileRegion before{whole.Offset, offset - whole.Offset};
        const TFileRegion after{offset + length, whole.Offset + whole.Length - offset - length};
        if (before.Length > 0) {
            *r = before;
            if (after.Length > 0) {
                held->insert(std::next(r), after);
            }
        } else if (after.Length > 0) {
            *r = after;
        } else {
            held->erase(r);
        }
        return true;
    }

    bool ReleaseMany(TOSFile file, const std::vector<TFileRegion>& given) {
        std::lock_guard<std::mutex> lock(FLock);
        THeldRanges* found = FindHeld(file);
        if (found == nullptr) {
            errno = ENOLCK;
            return given.empty();
        }
        THeldRanges& held = *found;
        // The list and the pieces below live in blocks kept between calls (a commit releases
        // thousands of records: fresh blocks of that size are new pages to fault in each time),
        // unless a release was unusually large.
        struct TScratch {
            TRegionLocks& L;
            ~TScratch() {
                if (L.FRegions.capacity() * sizeof(TFileRegion) > kKeptScratchBytes) {
                    std::vector<TFileRegion>().swap(L.FRegions);
                }
                if (L.FPieces.capacity() * sizeof(TPiece) > kKeptScratchBytes) {
                    std::vector<TPiece>().swap(L.FPieces);
                }
            }
        } scratch{*this};
        // In offset order. A list of records' locks comes ordered already, rising or falling
        // (a record's lock byte falls as its number rises): only another order is sorted.
        bool rising = true;
        bool falling = true;
        for (size_t i = 1; i < given.size() && (rising || falling); ++i) {
            rising = rising && given[i - 1].Offset <= given[i].Offset;
            falling = falling && given[i - 1].Offset >= given[i].Offset;
        }
        const std::vector<TFileRegion>* ordered = &given;
        if (!rising) {
            FRegions.clear();
            if (falling) {
                FRegions.assign(given.rbegin(), given.rend());
            } else {
                FRegions.assign(given.begin(), given.end());
                std::sort(FRegions.begin(), FRegions.end(),
                          [](const TFileRegion& a, const TFileRegion& b) {
                              return a.Offset < b.Offset;
                          });
            }
            ordered = &FRegions;
        }
        // One merge of the two ordered lists cuts the held ranges into the pieces that stay
        // and the pieces released: the held bytes of each release go, and a byte of a release
        // that is not held, or that a release before it gave already, fails the call.
        std::vector<TPiece>& pieces = FPieces;
        pieces.clear();
        pieces.reserve(held.size() + 2 * ordered->size());
        bool all = true;
        auto h = held.begin();
        int64_t at = h == held.end() ? 0 : h->Offset;  // the first byte of *h not yet cut
        int64_t given_end = INT64_MIN;  // the end of the bytes the releases so far gave
        for (const TFileRegion& r : *ordered) {
            if (r.Length <= 0 || r.Offset < 0 || r.Length > INT64_MAX - r.Offset) {
                all = false;
                continue;
            }
            int64_t from = r.Offset;
            const int64_t to = r.Offset + r.Length;
            if (from < given_end) {
                all = false;
                from = given_end;
            }
            given_end = std::max(given_end, to);
            while (from < to) {
                // The held ranges that end before `from` stay whole (or as what is left).
                while (h != held.end() && h->Offset + h->Length <= from) {
                    if (at < h->Offset + h->Length) {
                        pieces.push_back({{at, h->Offset + h->Length - at}, false});
                    }
                    if (++h != held.end()) {
                        at = h->Offset;
                    }
                }
                if (h == held.end() || h->Offset >= to) {
                    all = false;
                    break;
                }
                if (h->Offset > from) {
                    all = false;
                    from = h->Offset;
                }
                if (from > at) {
                    pieces.push_back({{at, from - at}, false});
                }
                const int64_t stop = std::min(to, h->Offset + h->Length);
                pieces.push_back({{from, stop - from}, true});
                at = stop;
                from = stop;
            }
        }
        for (; h != held.end(); ++h) {
            if (at < h->Offset) {
                at = h->Offset;
            }
            if (at < h->Offset + h->Length) {
                pieces.push_back({{at, h->Offset + h->Length - at}, false});
            }
        }
        // A run of released pieces that no held piece separates is one system call: the OFD
        // lock of this process covers nothing between them. A failed call keeps its pieces.
        bool released = false;
        for (size_t i = 0; i < pieces.size();) {
            if (!pieces[i].Release) {
                ++i;
                continue;
            }
            size_t last = i;
            while (last + 1 < pieces.size() && pieces[last + 1].Release) {
                ++last;
            }
            const int64_t start = pieces[i].Region.Offset;
            const int64_t stop = pieces[last].Region.Offset + pieces[last].Region.Length;
            if (OsLock(file, F_UNLCK, start, stop - start)) {
                released = true;
            } else {
                all = false;
                for (size_t k = i; k <= last; ++k) {
                    pieces[k].Release = false;
                }
            }
            i = last + 1;
        }
        if (released) {
            // The parts of a range that stay are held ranges of their own; pieces a failed
            // call kept join their neighbours again.
            THeldRanges kept;
            for (const TPiece& p : pieces) {
                if (p.Release) {
                    continue;
                }
                if (!kept.empty() && kept.back().Offset + kept.back().Length == p.Region.Offset) {
                    kept.back().Length += p.Region.Length;
                } else {
                    kept.push_back(p.Region);
                }
            }
            held.swap(kept);
        }
        if (!all) {
            errno = ENOLCK;
        }
        return all;
    }

    // Closing a handle drops its locks (the system drops the OFD locks with the description).
    void Forget(TOSFile file) {
        std::lock_guard<std::mutex> lock(FLock);
        FHeld.erase(file);
        FLast = FHeld.end();
    }

private:
    // Both under FLock. FLast is FHeld.end() or the entry of the last call (map entries stay
    // put until erased, and Forget resets it).
    THeldRanges& HeldOf(TOSFile file) {
        if (FLast == FHeld.end() || FLast->first != file) {
            FLast = FHeld.try_emplace(file).first;
        }
        return FLast->second;
    }

    THeldRanges* FindHeld(TOSFile file) {
        if (FLast == FHeld.end() || FLast->first != file) {
            auto it = FHeld.find(file);
            if (it == FHeld.end()) {
                return nullptr;
            }
            FLast = it;
        }
        return &FLast->second;
    }

    static THeldRanges::iterator LowerBound(THeldRanges& held, int64_t offset) {
        return std::lower_bound(
            held.begin(), held.end(), offset,
            [](const TFileRegion& r, int64_t value) { return r.Offset < value; });
    }

    // The range that holds the byte at `offset`, or end().
    static THeldRanges::iterator Containing(THeldRanges& held, int64_t offset) {
        if (held.empty()) {
            return held.end();
        }
        auto it = std::prev(held.end());
        if (it->Offset > offset) {
            it = std::upper_bound(
                held.begin(), held.end(), offset,
                [](int64_t value, const TFileRegion& r) { return value < r.Offset; });
            if (it == held.begin()) {
                return held.end();
            }
            --it;
        }
        return offset - it->Offset < it->Length ? it : held.end();
    }

    static bool OsLock(TOSFile file, short type, int64_t offset, int64_t length) {
        if (offset < 0 || length <= 0 || offset > INT64_MAX - (length - 1)) {
            errno = EINVAL;
            return false;
        }
        struct flock fl {};
        fl.l_type = type;
        fl.l_whence = SEEK_SET;
        fl.l_start = offset;
        fl.l_len = length;
        fl.l_pid = 0;
        if (fcntl(file, F_OFD_SETLK, &fl) != 0) {
            if (errno == EACCES)
                errno = EAGAIN;
            return false;
        }
        return true;
    }

    struct TPiece {
        TFileRegion Region;
        bool Release;
    };
    static constexpr size_t kKeptScratchBytes = 1 << 20;

    std::mutex FLock;
    // ReleaseMany's working lists (under FLock).
    std::vector<TFileRegion> FRegions;
    std::vector<TPiece> FPieces;
    std::map<TOSFile, THeldRanges> FHeld;
    std::map<TOSFile, THeldRanges>::iterator FLast = FHeld.end();
};

TRegionLocks& RegionLocks() {
    static TRegionLocks locks;
    return locks;
}

TOSFile OpenWithShareLock(const std::string& path, int flags, bool exclusive) {
    int fd = ::open(path.c_str(), flags | O_CLOEXEC, 0666);
    if (fd < 0)
        return kInvalidOSFile;
    if (flock(fd, (exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB) != 0) {
        int e = errno == EWOULDBLOCK ? EACCES : errno;  // a sharing violation
        ::close(fd);
        errno = e;
        return kInvalidOSFile;
    }
    posix_fadvise(fd, 0, 0, POSIX_FADV_RANDOM);
    return fd;
}

}  // namespace

namespace {

// The views unmapped lately, oldest first (see TFileHeadView).
class TParkedHeadViews {
public:
    struct TView {
        void* Base = nullptr;
        size_t Size = 0;
        uint64_t Device = 0;
        uint64_t Inode = 0;
        std::string Path;
        std::chrono::steady_clock::time_point Since;
    };

    // The kept view of that file and size, taken out; nullptr when there is none. Views of
    // another file under `path` (the file was replaced) and old views go.
    void* Take(const std::string& path, uint64_t device, uint64_t inode, size_t size) {
        std::lock_guard<std::mutex> lock(FLock);
        DropOld();
        void* found = nullptr;
        std::erase_if(FViews, [&](TView& v) {
            if (v.Device == device && v.Inode == inode) {
                if (found == nullptr && v.Size == size) {
                    found = v.Base;
                    return true;
                }
                return false;
            }
            if (v.Path == path) {
                ::munmap(v.Base, v.Size);
                return true;
            }
            return false;
        });
        return found;
    }

    void Park(TView view) {
        std::lock_guard<std::mutex> lock(FLock);
        DropOld();
        if (FViews.size() >= TFileHeadView::kParkedHeadViews) {
            ::munmap(FViews.front().Base, FViews.front().Size);
            FViews.erase(FViews.begin());
        }
        view.Since = std::chrono::steady_clock::now();
        FViews.push_back(std::move(view));
    }

    // Unmaps the kept views of that file.
    void Drop(uint64_t device, uint64_t inode) {
        std::lock_guard<std::mutex> lock(FLock);
        std::erase_if(FViews, [&](TView& v) {
            if (v.Device != device || v.Inode != inode) {
                return false;
            }
            ::munmap(v.Base, v.Size);
            return true;
        });
    }

private:
    void DropOld() {
        const auto limit = std::chrono::steady_clock::now() -
                           std::chrono::seconds(TFileHeadView::kParkedHeadViewSeconds);
        std::erase_if(FViews, [&](TView& v) {
            if (v.Since >= limit) {
                return false;
            }
            ::munmap(v.Base, v.Size);
            return true;
        });
    }

    std::mutex FLock;
    std::vector<TView> FViews;
};

// Never destroyed: views of objects destroyed at exit are still parked.
TParkedHeadViews& ParkedHeadViews() {
    static auto* views = new TParkedHeadViews;
    return *views;
}

}  // namespace

TOSFile OpenOSFile(std::string_view name, bool readOnly, bool exclusive, bool /*hidden*/,
                   bool /*temporary*/) {
    return OpenWithShareLock(ToOSPath(name), readOnly ? O_RDONLY : O_RDWR, exclusive);
}

TOSFile CreateOSFile(std::string_view name, bool /*temporary*/, bool /*hidden*/) {
    // Take the exclusive share lock before emptying, so that a file open elsewhere is refused
    // untouched rather than cut under its other users.
    TOSFile fd = OpenWithShareLock(ToOSPath(name), O_RDWR | O_CREAT, true);
    if (fd == kInvalidOSFile)
        return fd;
    if (ftruncate(fd, 0) != 0) {
        int e = errno;
        ::close(fd);
        errno = e;
        return kInvalidOSFile;
    }
    return fd;
}

bool CloseOSFile(TOSFile file) {
    RegionLocks().Forget(file);
    return ::close(file) == 0;
}

bool DeleteOSFile(std::string_view name) {
    const std::string path = ToOSPath(name);
    // A kept header view would hold the deleted file's space.
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) {
        ParkedHeadViews().Drop(static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino));
    }
    return ::unlink(path.c_str()) == 0;
}

bool RenameOSFile(std::string_view oldName, std::string_view newName) {
    return ::renameat2(AT_FDCWD, ToOSPath(oldName).c_str(), AT_FDCWD, ToOSPath(newName).c_str(),
                       RENAME_NOREPLACE) == 0;
}

bool TruncateOSFile(TOSFile file) {
    off_t pos = ::lseek(file, 0, SEEK_CUR);
    return pos >= 0 && ::ftruncate(file, pos) == 0;
}

bool FlushOSFile(TOSFile file) {
    return ::fsync(file) == 0;
}

int64_t SeekOSFile(TOSFile file, TSeekOrigin origin, int64_t offset) {
    int whence = origin == TSeekOrigin::Begin     ? SEEK_SET
                 : origin == TSeekOrigin::Current ? SEEK_CUR
                                                  : SEEK_END;
    return ::lseek(file, offset, whence);
}

int64_t ReadOSFile(TOSFile file, void* buffer, int64_t count) {
    if (count < 0) {
        errno = EINVAL;
        return -1;
    }
    auto* p = static_cast<uint8_t*>(buffer);
    int64_t done = 0;
    while (done < count) {
        ssize_t n = ::read(file, p + done, static_cast<size_t>(count - done));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return -1;
        }
        if (n == 0)
            break;
        done += n;
    }
    return done;
}

int64_t ReadOSFileAt(TOSFile file, void* buffer, int64_t count, int64_t offset) {
    if (count < 0 || offset < 0) {
        errno = EINVAL;
        return -1;
    }
    auto* p = static_cast<uint8_t*>(buffer);
    int64_t done = 0;
    while (done < count) {
        ssize_t n = ::pread(file, p + done, static_cast<size_t>(count - done), offset + done);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return -1;
        }
        if (n == 0) {
            break;
        }
        done += n;
    }
    return done;
}

int64_t WriteOSFileAt(TOSFile file, const void* buffer, int64_t count, int64_t offset) {
    if (count < 0 || offset < 0) {
        errno = EINVAL;
        return -1;
    }
    const auto* p = static_cast<const uint8_t*>(buffer);
    // The pages the file already has keep the blocks their reads and writes made: the part of
    // a long write over them goes in one call, the part past the end in page-sized pieces.
    int64_t over = 0;
    if (count > kOSWritePiece) {
        const int64_t size = OSFileSize(file);
        const int64_t pages = (size + kOSWritePiece - 1) / kOSWritePiece * kOSWritePiece;
        over = std::clamp<int64_t>(pages - offset, 0, count);
    }
    int64_t done = 0;
    while (done < count) {
        int64_t take = count - done;
        if (done < over) {
            take = over - done;
        } else if (count > kOSWritePiece) {
            take = std::min(take, kOSWritePiece - (offset + done) % kOSWritePiece);
        }
        ssize_t n = ::pwrite(file, p + done, static_cast<size_t>(take), offset + done);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return -1;
        }
        done += n;
    }
    return done;
}

bool SetOSFileSize(TOSFile file, int64_t size) {
    return size >= 0 && ::ftruncate(file, size) == 0;
}

int64_t OSFileSize(TOSFile file) {
    struct stat st {};
    if (::fstat(file, &st) != 0) {
        return -1;
    }
    return st.st_size;
}

int64_t WriteOSFile(TOSFile file, const void* buffer, int64_t count) {
    if (count < 0) {
        errno = EINVAL;
        return -1;
    }
    const auto* p = static_cast<const uint8_t*>(buffer);
    int64_t done = 0;
    while (done < count) {
        ssize_t n = ::write(file, p + done, static_cast<size_t>(count - done));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return -1;
        }
        done += n;
    }
    return done;
}

bool LockOSFileRegion(TOSFile file, int64_t length, int64_t offset) {
    return RegionLocks().Take(file, offset, length);
}

bool UnlockOSFileRegion(TOSFile file, int64_t length, int64_t offset) {
    return RegionLocks().Release(file, offset, length);
}

bool UnlockOSFileRegions(TOSFile file, const std::vector<TFileRegion>& regions) {
    return RegionLocks().ReleaseMany(file, regions);
}

uint8_t FileReadOnlyState(std::string_view name) {
    struct stat st {};
    if (::stat(ToOSPath(name).c_str(), &st) != 0) {
        if (errno == ENOTDIR)
            errno = ENOENT;
        return 255;
    }
    return (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0 ? 1 : 0;
}

int32_t FileAgeDos(std::string_view name) {
    struct stat st {};
    if (::stat(ToOSPath(name).c_str(), &st) != 0 || S_ISDIR(st.st_mode))
        return -1;
    std::tm t{};
    time_t secs = st.st_mtime;
    if (localtime_r(&secs, &t) == nullptr || t.tm_year < 80)
        return -1;
    uint32_t dos = (static_cast<uint32_t>(t.tm_year - 80) << 25) |
                   (static_cast<uint32_t>(t.tm_mon + 1) << 21) |
                   (static_cast<uint32_t>(t.tm_mday) << 16) |
                   (static_cast<uint32_t>(t.tm_hour) << 11) |
                   (static_cast<uint32_t>(t.tm_min) << 5) | static_cast<uint32_t>(t.tm_sec / 2);
    return static_cast<int32_t>(dos);
}

bool FileExistsByAge(std::string_view name) {
    return FileAgeDos(name) != -1;
}

// --- Shared views of a file's head ------------------------------------------------------------


bool TFileHeadView::Map(std::string_view name, size_t size) {
    Unmap();
    std::string path = ToOSPath(name);
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    struct stat st {};
    // A view reaching past the end of the file would fault when looked at.
    if (::fstat(fd, &st) != 0 || st.st_size < static_cast<off_t>(size)) {
        ::close(fd);
        return false;
    }
    const auto device = static_cast<uint64_t>(st.st_dev);
    const auto inode = static_cast<uint64_t>(st.st_ino);
    void* base = ParkedHeadViews().Take(path, device, inode, size);
    if (base == nullptr) {
        base = ::mmap(nullptr, size, PROT_READ, MAP_SHARED, fd, 0);
    }
    ::close(fd);  // the mapping keeps the file
    if (base == MAP_FAILED) {
        return false;
    }
    FBase = base;
    FSize = size;
    FDevice = device;
    FInode = inode;
    FPath = std::move(path);
    return true;
}

void TFileHeadView::Unmap() {
    if (FBase != nullptr) {
        ParkedHeadViews().Park({FBase, FSize, FDevice, FInode, std::move(FPath), {}});
        FBase = nullptr;
        FSize = 0;
        FPath.clear();
    }
}

uint32_t TFileHeadView::LoadU32(size_t offset) const {
    const auto* p = static_cast<const uint32_t*>(FBase) + offset / 4;
    const uint32_t v = __atomic_load_n(p, __ATOMIC_ACQUIRE);
    if constexpr (std::endian::native == std::endian::big) {
        return __builtin_bswap32(v);
    }
    return v;
}

}  // namespace tarn
