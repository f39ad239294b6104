// Reading the ".qvn_version" section of an ELF file.
//
// ELF64 little-endian file header fields read (OFFSET SIZE FIELD):
//   0x00  4  magic 7F 'E' 'L' 'F'       0x04 1 class (2 = 64-bit)   0x05 1 data (1 = LE)
//   0x28  8  e_shoff: section headers   0x3A 2 e_shentsize (>= 64)
//   0x3C  2  e_shnum                    0x3E 2 e_shstrndx: section of the section names
// Section header fields read: 0x00 4 sh_name (offset in the names), 0x18 8 sh_offset,
// 0x20 8 sh_size. Every offset and size is checked against the file size before use, and the
// section is read only up to kMaxResourceSize bytes.

#include "engines/wrendb/foundation/wdb_version_info.h"

#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <optional>
#include <vector>

namespace wrendb {

namespace {

constexpr std::string_view kSectionName = ".qvn_version";
// The length is given explicitly because the closing zero byte belongs to the magic: 11 characters
// plus the zero make 12. Built from the literal alone, the view would stop before that zero.
constexpr std::string_view kMagic = std::string_view("QVNVERSION1\0", 12);
constexpr uint64_t kMaxResourceSize = 64 * 1024;
constexpr uint64_t kMaxNamesSize = 1024 * 1024;
constexpr uint64_t kHeaderSize = 64;
constexpr uint64_t kSectionHeaderSize = 64;

// Random-access reads over a file whose size is taken once, at opening. A file that cannot be
// opened leaves the stream in a failed state, so each Read returns nothing.
class FileReader {
public:
    explicit FileReader(const std::string& fileName) : FStream(fileName, std::ios::binary) {
        if (FStream) {
            FStream.seekg(0, std::ios::end);
            const auto end = FStream.tellg();
            FSize = end < 0 ? 0 : static_cast<uint64_t>(end);
        }
    }

    uint64_t Size() const { return FSize; }

    // Count bytes at offset, or nothing when they do not lie wholly inside the file.
    std::optional<std::vector<uint8_t>> Read(uint64_t offset, uint64_t count) {
        // Comparing count with FSize - offset avoids offset + count, which could wrap around in 64
        // bits. With a size of 100 and an offset of 90, a count of 20 is refused because only 10
        // bytes remain.
        if (!FStream || offset > FSize || count > FSize - offset) {
            return std::nullopt;
        }
        std::vector<uint8_t> bytes(static_cast<size_t>(count));
        FStream.seekg(static_cast<std::streamoff>(offset));
        FStream.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(count));
        if (!FStream) {
            return std::nullopt;
        }
        return bytes;
    }

private:
    std::ifstream FStream;
    uint64_t FSize = 0;
};

// The lowest byte comes first: the bytes 40 00 (hex) give 64. The caller must make sure that
// offset + size lies inside the bytes and that size is at most 8.
uint64_t ReadLE(const std::vector<uint8_t>& bytes, size_t offset, size_t size) {
    uint64_t value = 0;
    for (size_t i = 0; i < size; ++i) {
        value |= static_cast<uint64_t>(bytes[offset + i]) << (8 * i);
    }
    return value;
}

// Goes from the file header to the section table, then to the section names, and last to the first
// section with the wanted name. Failures give an empty string, which ReadResource rejects because
// the magic is missing.
std::string FindVersionSection(const std::string& fileName) {
    FileReader file(fileName);
    const auto header = file.Read(0, kHeaderSize);
    // The literal is split after 7F because E is a hexadecimal digit and would otherwise be taken
    // into the escape.
    if (!header || std::memcmp(header->data(), "\x7F" "ELF", 4) != 0 || (*header)[4] != 2 ||
        (*header)[5] != 1) {
        return {};
    }
    const uint64_t sectionsOffset = ReadLE(*header, 0x28, 8);
    const uint64_t entrySize = ReadLE(*header, 0x3A, 2);
    const uint64_t count = ReadLE(*header, 0x3C, 2);
    const uint64_t namesIndex = ReadLE(*header, 0x3E, 2);
    // Entries may be longer than 64 bytes, so entrySize is used as the stride below. A count of 0
    // is refused too, since no index is below it.
    if (entrySize < kSectionHeaderSize || namesIndex >= count) {
        return {};
    }
    // Both factors come from 2-byte fields, so the product fits in 64 bits, and Read limits it to
    // the file size before allocating.
    const auto table = file.Read(sectionsOffset, entrySize * count);
    if (!table) {
        return {};
    }
    const auto entry = [&](uint64_t index, size_t field, size_t size) {
        return ReadLE(*table, static_cast<size_t>(index * entrySize) + field, size);
    };
    const uint64_t namesSize = entry(namesIndex, 0x20, 8);
    if (namesSize > kMaxNamesSize) {
        return {};
    }
    const auto names = file.Read(entry(namesIndex, 0x18, 8), namesSize);
    if (!names) {
        return {};
    }
    for (uint64_t i = 0; i < count; ++i) {
        const uint64_t nameOffset = entry(i, 0x00, 4);
        // The name and its closing zero must both fit. The name has 12 characters, so with 100
        // bytes of names offset 87 is accepted, its zero being byte 99, while offset 88 is
        // skipped.
        if (nameOffset + kSectionName.size() >= names->size()) {
            continue;
        }
        const char* name = reinterpret_cast<const char*>(names->data() + nameOffset);
        // The zero test rejects longer names that merely start the same way, such as
        // ".qvn_version2".
        if (std::string_view(name, kSectionName.size()) != kSectionName ||
            name[kSectionName.size()] != '\0') {
            continue;
        }
        const uint64_t size = entry(i, 0x20, 8);
        if (size > kMaxResourceSize) {
            return {};
        }
        const auto content = file.Read(entry(i, 0x18, 8), size);
        if (!content) {
            return {};
        }
        return std::string(content->begin(), content->end());
    }
    return {};
}

}  // namespace

// The section is looked up by FFileName because the parameter has already been moved from. The
// temporary string lives until ReadResource returns, so the views into it stay valid.
TWDBVersionInfo::TWDBVersionInfo(std::string fileName) : FFileName(std::move(fileName)) {
    ReadResource(FindVersionSection(FFileName));
}

void TWDBVersionInfo::ReadResource(std::string_view content) {
    if (!content.starts_with(kMagic)) {
        return;
    }
    content.remove_prefix(kMagic.size());
    // Each call takes one text and its zero off the front of content, so key and value come from
    // alternating calls.
    const auto next = [&content]() -> std::optional<std::string_view> {
        const size_t end = content.find('\0');
        if (end == std::string_view::npos) {
            return std::nullopt;  // an unterminated text is not taken
        }
        const std::string_view text = content.substr(0, end);
        content.remove_prefix(end + 1);
        return text;
    };
    const std::pair<std::string_view, std::string*> fields[] = {
        {"FileDescription", &FFileDescription}, {"FileVersion", &FFileVersion},
        {"OriginalFileName", &FOriginalFileName}, {"CompanyName", &FCompanyName},
        {"ProductName", &FProductName}, {"ProductVersion", &FProductVersion},
        {"InternalName", &FInternalName}, {"LegalCopyright", &FLegalCopyright},
    };
    while (!content.empty()) {
        const auto key = next();
        const auto value = key ? next() : std::nullopt;
        // A key without a value ends the reading, and the pairs stored before it remain. This is
        // also the normal end: the literal's own closing zero remains after the last pair and
        // reads as an empty key with no value after it.
        if (!value) {
            return;
        }
        // A key that occurs twice keeps its last value.
        for (const auto& [name, field] : fields) {
            if (*key == name) {
                *field = std::string(*value);
            }
        }
    }
}

std::string GetRunningModuleFileName() {
    std::vector<char> buffer(4096);
    const ssize_t length = readlink("/proc/self/exe", buffer.data(), buffer.size());
    // readlink adds no closing zero and cuts a long path silently, so a completely filled buffer
    // may hold a truncated path and is treated as a failure.
    if (length <= 0 || static_cast<size_t>(length) >= buffer.size()) {
        return {};
    }
    return std::string(buffer.data(), static_cast<size_t>(length));
}

}  // namespace wrendb
