/*
 * Holds the message templates as compile-time views over UTF-16 literals, whose %s places
 * FormatText fills from left to right. A filled reason becomes the last argument of an error
 * frame, and a filled finding goes into kVerifyObject or kVerifyTable before it is logged. Adding,
 * dropping or moving a %s therefore means changing the argument list of each call that uses the
 * template.
 */
#pragma once
// The texts of the table-file layer: the reasons that go inside the corruption (601), metadata
// (100) and backup/restore (1300/1301) frames of wdb_error_codes.h, and the verification
// findings that go to the session's log. Used only by this folder and its tests.

#include <string_view>

namespace wrendb::texts {

// Reasons of the metadata error (100).
constexpr std::u16string_view kEncryptionStatus =
    u"The encryption status does not match the encryption status in the configuration or "
    u"catalog";
// ValidateHeader compares the password digest before the character set, so an encrypted table's
// file that fails both gets this text.
constexpr std::u16string_view kEncryptionPassword =
    u"The encryption password does not match the default or current engine encryption "
    u"password, which may be caused by the character set not matching the character set in use "
    u"by the engine";
constexpr std::u16string_view kCharacterSetMismatch =
    u"The character set does not match the character set in use by the engine";
constexpr std::u16string_view kSignatureMismatch =
    u"The signature does not match the default or current engine signature";
// Not raised while the table is being altered: ValidateHeader skips the checksum comparison then.
constexpr std::u16string_view kStructureMismatch =
    u"The internal structure does not match the structure in the catalog";
constexpr std::u16string_view kRepairRequired =
    u"A write operation did not complete and a repair is required";

// Reasons of the corruption error (601); %s = the buffer name unless said otherwise.
constexpr std::u16string_view kHeaderRead = u"Error reading header from disk";
constexpr std::u16string_view kHeaderFlush = u"Error flushing header to disk";
constexpr std::u16string_view kInvalidBufferNumber =
    u"Invalid %s number specified for retrieval from cache";
constexpr std::u16string_view kBufferNotFound = u"Cannot find %s during retrieval from cache";
// Raised when a buffer met in the LRU list is missing from its hash bucket, which means the two
// structures disagree.
constexpr std::u16string_view kBufferNotEjected = u"Cannot find %s during ejection from cache";
// buffer name, file size, offset, bytes requested, bytes read
constexpr std::u16string_view kBuffersRead =
    u"Error reading %ss into cache - Size: %s Offset: %s Requested: %s Actual: %s";
// A pinned buffer's holder may still be changing it, so a flush that meets one in its write list
// stops with this.
constexpr std::u16string_view kBufferInUse =
    u"Attempted to flush a %s from the cache while it is in use";
// The s after %s forms the plural: "row" gives "rows". It also reports a failed read of the file
// bytes between two runs that are written together.
constexpr std::u16string_view kBuffersFlush = u"Error flushing %ss from cache to disk";
constexpr std::u16string_view kInvalidBlobBlockType = u"Invalid BLOB block type found";
constexpr std::u16string_view kInvalidPublishedBlockType =
    u"Invalid published updates log block type found";
constexpr std::u16string_view kJournalUnusable = u"The rollback journal %s cannot be used (%s)";

// Reasons of the backup (1300) and restore (1301) errors; %s = the full file name.
constexpr std::u16string_view kReadFile = u"Error reading the file %s";
constexpr std::u16string_view kWriteBackup = u"Error writing the file %s to the backup";
// Also covers a chunk length outside its limits and a chunk that unpacks to more than the chunk
// size.
constexpr std::u16string_view kReadBackup = u"Error reading the file %s from the backup";
constexpr std::u16string_view kWriteFile = u"Error writing the backup to the file %s";
// Shared by backup and restore; the second %s is the caught exception's text. Errors already
// carrying the operation's own code are rethrown unwrapped.
constexpr std::u16string_view kUnknownFileError = u"Unknown error occurred with the file %s (%s)";

// Verification findings and their frames.
constexpr std::u16string_view kVerifyObject =
    u"Verification error for the %s %s in the %s %s file %s (%s) - %s";
// For findings about the file itself, where no object type is given. The table's name precedes its
// type, the finding goes in the parentheses and FixedText's word ends the line.
constexpr std::u16string_view kVerifyTable = u"Verification error for the %s %s file %s (%s) - %s";
constexpr std::u16string_view kWriteInterrupted = u"Write interrupted";
// For the header's count the number shown is NextBuffer - 1, as buffers are numbered from 1: a
// NextBuffer of 8 prints 7, and a damaged 0 prints -1.
constexpr std::u16string_view kInvalidTotalCount = u"Invalid total %s count (%s)";
// A head of 0 is valid, as is any number below NextBuffer. VerifyHeader checks it after the count,
// so a repair judges it against the mended count.
constexpr std::u16string_view kInvalidFreeListPointer = u"Invalid free %s list pointer (%s)";
// The bytes after the header area are no multiple of the buffer size. With 4096-byte buffers,
// 10000 bytes hold two whole ones, and a repair cuts off the remaining 1808.
constexpr std::u16string_view kInvalidBoundary = u"Invalid %s boundary detected";
constexpr std::u16string_view kRecursiveNext = u"Recursive next %s pointer (%s)";
constexpr std::u16string_view kInvalidNextFree = u"Invalid next free %s pointer (%s)";
constexpr std::u16string_view kInvalidNext = u"Invalid next %s pointer (%s)";
constexpr std::u16string_view kInvalidVersion = u"Invalid %s %s version (%s)";
constexpr std::u16string_view kInvalidUpdateCounter = u"Invalid %s %s update counter (%s)";
constexpr std::u16string_view kInvalidID = u"Invalid %s %s ID (%s)";
constexpr std::u16string_view kInvalidCount = u"Invalid %s count (%s)";
constexpr std::u16string_view kInvalidLastID = u"Invalid last %s ID (%s)";
constexpr std::u16string_view kInvalidLastVersion = u"Invalid last %s version (%s)";
constexpr std::u16string_view kInvalidLastIdentity = u"Invalid last %s identity value (%s)";
constexpr std::u16string_view kInvalidStartType = u"Invalid %s %s type (%s) for start %s %s";
constexpr std::u16string_view kInvalidStartSize = u"Invalid %s %s size (%s) for start %s %s";
// Takes three arguments with the size first, where the two templates above take five, so their
// argument lists are not interchangeable.
constexpr std::u16string_view kInvalidTotalSize = u"Invalid total size (%s) for start %s %s";
constexpr std::u16string_view kVerifyingRows = u"Verifying rows (structure-only)";
constexpr std::u16string_view kVerifyingBlobs = u"Verifying BLOBs (structure-only)";
constexpr std::u16string_view kVerifyingPublished = u"Verifying published updates (structure-only)";

// Session texts the storage layer shows.
constexpr std::u16string_view kFileAutoCreated =
    u"The table file %s was not present on disk and was automatically created";

}  // namespace wrendb::texts
