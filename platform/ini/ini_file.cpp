/*
 * Holds an INI file as a flat vector of lines, each with its raw text beside the parsed name,
 * folded name and value. SetText splits and parses the text, look-ups by name compare folded names
 * between one section header and the next, and Text joins the raw parts again, which is how
 * comments and unparsed lines survive a rewrite. A change must therefore set Raw as well as the
 * parsed fields, because only Raw reaches the file. Edits stay in memory until UpdateFile is
 * called. Entries above the first header are kept, but look-ups do not reach them.
 */
#include "platform/ini/ini_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <unordered_set>

#include <unicode/uchar.h>
#include <unicode/ustring.h>

#include "platform/text/unicode.h"

namespace platform {

namespace {

constexpr std::size_t npos = std::u16string::npos;

bool IsBlank(char16_t c) {
    return c == u' ' || c == u'\t';
}

std::u16string_view Trim(std::u16string_view s) {
    while (!s.empty() && IsBlank(s.front())) {
        s.remove_prefix(1);
    }
    while (!s.empty() && IsBlank(s.back())) {
        s.remove_suffix(1);
    }
    return s;
}

// A line feed inside a name or value would split its line in two on the next read, so the writing
// methods refuse such text before they change anything.
bool HasLineBreak(std::u16string_view s) {
    return s.find_first_of(u"\r\n") != std::u16string_view::npos;
}

// The stored form of a value: quoted when trimming or unquoting on reading would change it.
std::u16string QuoteValue(std::u16string_view value) {
    bool quote = !value.empty() && (IsBlank(value.front()) || IsBlank(value.back()));
    // A value that already has matching quotes gets a second pair, because ParseLine removes just
    // the outer one: "a" is stored as ""a"" and read back as "a" with its quotes. A lone quote
    // character is shorter than two and needs no protection, since ParseLine leaves it alone too.
    if (value.size() >= 2 && value.front() == value.back() &&
        (value.front() == u'"' || value.front() == u'\'')) {
        quote = true;
    }
    if (!quote) {
        return std::u16string(value);
    }
    return u"\"" + std::u16string(value) + u"\"";
}

[[noreturn]] void RaiseIniError(const std::string& message) {
    throw EIniFileError(std::string_view(message));
}

}  // namespace

std::u16string IniFoldName(std::u16string_view name) {
    // Folding can lengthen a name ("ß" becomes "ss"), so the first buffer has some room to spare.
    // Ten "ß" need 20 units but get 18: the first pass overflows and reports 20, the buffer is
    // resized to that, and the second pass succeeds. An exact fit yields only a "not terminated"
    // warning, which U_FAILURE does not count as an error.
    std::u16string folded(name.size() + 8, u'\0');
    for (;;) {
        UErrorCode status = U_ZERO_ERROR;
        int32_t length =
            u_strFoldCase(folded.data(), static_cast<int32_t>(folded.size()), name.data(),
                          static_cast<int32_t>(name.size()), U_FOLD_CASE_DEFAULT, &status);
        if (status == U_BUFFER_OVERFLOW_ERROR) {
            folded.assign(static_cast<std::size_t>(length), u'\0');
            continue;
        }
        if (U_FAILURE(status)) {
            return std::u16string(name);  // lone surrogates: compare as written
        }
        folded.resize(static_cast<std::size_t>(length));
        return folded;
    }
}

TIniFile::TIniFile(std::string fileName) : FFileName(std::move(fileName)) {
    struct stat st;
    if (::stat(FFileName.c_str(), &st) != 0) {
        if (errno == ENOENT || errno == ENOTDIR) {
            return;  // a missing file reads as an empty one
        }
        RaiseIniError("Cannot read the file \"" + FFileName + "\": " + std::strerror(errno));
    }
    if (!S_ISREG(st.st_mode)) {
        RaiseIniError("Cannot read the file \"" + FFileName + "\": not a regular file");
    }
    // Binary mode leaves the bytes as they are, so SetText can see the byte-order mark and the CR
    // LF pairs itself.
    std::ifstream in(FFileName, std::ios::binary);
    if (!in) {
        RaiseIniError("Cannot read the file \"" + FFileName + "\"");
    }
    std::ostringstream content;
    content << in.rdbuf();
    // The input stream is tested rather than content: inserting an empty file's buffer sets the
    // fail bit on content, although an empty file is valid.
    if (in.bad()) {
        RaiseIniError("Cannot read the file \"" + FFileName + "\"");
    }
    SetText(content.str());
    FLoaded = true;
}

// Sorts one line, without its line ending, into header, entry or other. Raw keeps the untrimmed
// text in each case, so Text can reproduce the line exactly.
TIniFile::Line TIniFile::ParseLine(std::u16string_view text) {
    Line line;
    line.Raw = std::u16string(text);
    std::u16string_view body = Trim(text);
    if (body.empty() || body.front() == u';' || body.front() == u'#') {
        return line;
    }
    if (body.front() == u'[') {
        // The first ']' closes the name and text after it is ignored: "[ A ] x" is section "A". A
        // line that starts with '[' but has no ']' stays Other, even when it holds an '='.
        std::size_t close = body.find(u']');
        if (close != std::u16string_view::npos) {
            line.Kind = LineKind::Section;
            line.Name = std::u16string(Trim(body.substr(1, close - 1)));
            line.Folded = IniFoldName(line.Name);
        }
        return line;
    }
    // The first '=' divides the line, so "a = b=c" has key "a" and value "b=c".
    std::size_t equals = body.find(u'=');
    if (equals == std::u16string_view::npos) {
        return line;
    }
    line.Kind = LineKind::Entry;
    line.Name = std::u16string(Trim(body.substr(0, equals)));
    line.Folded = IniFoldName(line.Name);
    std::u16string_view value = Trim(body.substr(equals + 1));
    // Trimming comes first, so blanks outside the quotes go and those inside stay. The size check
    // keeps a single quote character from counting as both ends of a pair.
    if (value.size() >= 2 && value.front() == value.back() &&
        (value.front() == u'"' || value.front() == u'\'')) {
        value = value.substr(1, value.size() - 2);
    }
    line.Value = std::u16string(value);
    return line;
}

void TIniFile::SetText(std::string_view utf8) {
    FLines.clear();
    FByteOrderMark = utf8.starts_with("\xEF\xBB\xBF");
    if (FByteOrderMark) {
        utf8.remove_prefix(3);
    }
    // One CR LF anywhere selects CR LF for the whole file when Text writes it, since the lines do
    // not store their own endings.
    FCrLf = utf8.find("\r\n") != std::string_view::npos;
    const std::u16string text = text::Utf8ToUtf16(utf8, text::ConversionMode::Replacing);
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find(u'\n', start);
        // The next start is taken before end moves back over a CR. With "a=1\r\nb=2" the first
        // line feed is at 4, so next is 5 and end drops to 3, giving "a=1"; the rest, without a
        // line feed, runs to the end and gives "b=2". A final line feed adds no empty line.
        std::size_t next = end == npos ? text.size() : end + 1;
        if (end == npos) {
            end = text.size();
        }
        if (end > start && text[end - 1] == u'\r') {
            --end;
        }
        FLines.push_back(ParseLine(std::u16string_view(text).substr(start, end - start)));
        start = next;
    }
}

// Each line gets an ending, so a file whose last line had none gains one when it is written.
std::string TIniFile::Text() const {
    std::u16string text;
    const char16_t* eol = FCrLf ? u"\r\n" : u"\n";
    for (const Line& line : FLines) {
        text += line.Raw;
        text += eol;
    }
    std::string utf8 = FByteOrderMark ? "\xEF\xBB\xBF" : "";
    utf8 += text::Utf16ToUtf8(text, text::ConversionMode::Replacing);
    return utf8;
}

void TIniFile::UpdateFile() const {
    if (FFileName.empty()) {
        RaiseIniError("The INI file has no name");
    }
    const std::string content = Text();
    // A new file beside the old one, renamed into place.
    std::random_device random;
    // The temporary file lies in the same directory because rename cannot move a file across file
    // systems. The process id and random number keep writers apart, and O_EXCL makes the open fail
    // rather than reuse an existing file.
    const std::string temporary =
        FFileName + ".tmp" + std::to_string(::getpid()) + "_" + std::to_string(random());
    int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC,
                    static_cast<mode_t>(FNewFileMode));
    if (fd < 0) {
        RaiseIniError("Cannot write the file \"" + FFileName + "\": " + std::strerror(errno));
    }
    struct stat st;
    // The mode given to open is reduced by the umask and applies to new files; when the target
    // exists, its permission bits are copied so that the rename does not change them.
    if (::stat(FFileName.c_str(), &st) == 0) {
        (void)::fchmod(fd, st.st_mode & 07777);
    }
    std::size_t written = 0;
    // write may take only part of the data or be interrupted by a signal, so the loop continues
    // from the count already written.
    while (written < content.size()) {
        ssize_t n = ::write(fd, content.data() + written, content.size() - written);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            // errno is saved first because close and unlink may overwrite it before the message is
            // built.
            int error = errno;
            ::close(fd);
            ::unlink(temporary.c_str());
            RaiseIniError("Cannot write the file \"" + FFileName + "\": " + std::strerror(error));
        }
        written += static_cast<std::size_t>(n);
    }
    // The order matters: the content is flushed to disk before the rename gives it the real name,
    // and a failed step stops the ones after it, so the old file stays in place.
    if (::fsync(fd) != 0 || ::close(fd) != 0 ||
        ::rename(temporary.c_str(), FFileName.c_str()) != 0) {
        int error = errno;
        ::unlink(temporary.c_str());
        RaiseIniError("Cannot write the file \"" + FFileName + "\": " + std::strerror(error));
    }
}

// Expects a name already passed through IniFoldName. The index returned holds only until FLines
// gains or loses a line.
std::size_t TIniFile::FindSection(std::u16string_view folded) const {
    for (std::size_t i = 0; i < FLines.size(); ++i) {
        if (FLines[i].Kind == LineKind::Section && FLines[i].Folded == folded) {
            return i;
        }
    }
    return npos;
}

// The start must be a real header index: npos + 1 wraps to 0 and would scan the lines above the
// first header. Callers rule that out first.
std::size_t TIniFile::SectionEnd(std::size_t start) const {
    std::size_t i = start + 1;
    while (i < FLines.size() && FLines[i].Kind != LineKind::Section) {
        ++i;
    }
    return i;
}

std::size_t TIniFile::FindEntry(std::size_t start, std::u16string_view folded) const {
    const std::size_t end = SectionEnd(start);
    for (std::size_t i = start + 1; i < end; ++i) {
        if (FLines[i].Kind == LineKind::Entry && FLines[i].Folded == folded) {
            return i;
        }
    }
    return npos;
}

bool TIniFile::SectionExists(std::u16string_view section) const {
    return FindSection(IniFoldName(section)) != npos;
}

bool TIniFile::ValueExists(std::u16string_view section, std::u16string_view key) const {
    return FindValue(section, key).has_value();
}

std::optional<std::u16string> TIniFile::FindValue(std::u16string_view section,
                                                  std::u16string_view key) const {
    std::size_t start = FindSection(IniFoldName(section));
    if (start == npos) {
        return std::nullopt;
    }
    std::size_t entry = FindEntry(start, IniFoldName(key));
    if (entry == npos) {
        return std::nullopt;
    }
    return FLines[entry].Value;
}

std::u16string TIniFile::ReadString(std::u16string_view section, std::u16string_view key,
                                    std::u16string_view defaultValue) const {
    std::optional<std::u16string> value = FindValue(section, key);
    return value ? std::move(*value) : std::u16string(defaultValue);
}

std::vector<std::u16string> TIniFile::ReadSections() const {
    std::vector<std::u16string> names;
    std::unordered_set<std::u16string> seen;
    for (const Line& line : FLines) {
        // Folded names decide what is a duplicate, while the spelling of the first header is
        // returned. This matches FindSection, which also stops at the first one.
        if (line.Kind == LineKind::Section && seen.insert(line.Folded).second) {
            names.push_back(line.Name);
        }
    }
    return names;
}

std::vector<std::pair<std::u16string, std::u16string>> TIniFile::ReadSectionValues(
    std::u16string_view section) const {
    std::vector<std::pair<std::u16string, std::u16string>> values;
    std::size_t start = FindSection(IniFoldName(section));
    if (start == npos) {
        return values;
    }
    std::unordered_set<std::u16string> seen;
    const std::size_t end = SectionEnd(start);
    for (std::size_t i = start + 1; i < end; ++i) {
        // Keeps the first of duplicate keys, so the list agrees with what FindValue returns for
        // each key.
        if (FLines[i].Kind == LineKind::Entry && seen.insert(FLines[i].Folded).second) {
            values.emplace_back(FLines[i].Name, FLines[i].Value);
        }
    }
    return values;
}

std::vector<std::u16string> TIniFile::ReadSection(std::u16string_view section) const {
    std::vector<std::u16string> keys;
    for (auto& [key, value] : ReadSectionValues(section)) {
        keys.push_back(std::move(key));
    }
    return keys;
}

void TIniFile::AddSection(std::u16string_view section) {
    // These names would not survive a read: ParseLine ends a name at the first ']' and trims its
    // blanks, so "a]b" would come back as "a".
    if (HasLineBreak(section) || section.find(u']') != std::u16string_view::npos ||
        Trim(section).size() != section.size()) {
        RaiseIniError("Invalid INI section name \"" + text::U8(section) + "\"");
    }
    if (FindSection(IniFoldName(section)) != npos) {
        return;
    }
    // Puts a blank line between the new header and the text before it, unless the file is empty or
    // already ends in one.
    if (!FLines.empty() && !Trim(FLines.back().Raw).empty()) {
        FLines.push_back(Line{});
    }
    Line header;
    header.Kind = LineKind::Section;
    header.Name = std::u16string(section);
    header.Folded = IniFoldName(section);
    header.Raw = u"[" + header.Name + u"]";
    FLines.push_back(std::move(header));
}

void TIniFile::WriteString(std::u16string_view section, std::u16string_view key,
                           std::u16string_view value) {
    // Each refused form would be parsed as something else: a key with '=' would be cut short, and
    // a leading '[', ';' or '#' would make the line a header or a comment.
    if (key.empty() || HasLineBreak(key) || key.find(u'=') != std::u16string_view::npos ||
        Trim(key).size() != key.size() || key.front() == u'[' || key.front() == u';' ||
        key.front() == u'#') {
        RaiseIniError("Invalid INI key name \"" + text::U8(key) + "\"");
    }
    if (HasLineBreak(value)) {
        RaiseIniError("An INI value cannot hold a line break (key \"" + text::U8(key) + "\")");
    }
    // Runs after the key and value checks, so a refused entry does not leave a new empty section
    // behind. It returns with the section present, hence the unchecked FindSection result below.
    AddSection(section);
    const std::size_t start = FindSection(IniFoldName(section));
    const std::u16string folded = IniFoldName(key);
    const std::u16string raw = std::u16string(key) + u"=" + QuoteValue(value);
    std::size_t entry = FindEntry(start, folded);
    // Value serves later reads and Raw the next save, so both change together. Raw is rebuilt from
    // the key as passed in, while Name keeps its earlier spelling.
    if (entry != npos) {
        FLines[entry].Value = std::u16string(value);
        FLines[entry].Raw = raw;
        return;
    }
    // After the section's last entry (or its header), before trailing blanks and comments.
    std::size_t at = start + 1;
    const std::size_t end = SectionEnd(start);
    for (std::size_t i = start + 1; i < end; ++i) {
        if (FLines[i].Kind == LineKind::Entry) {
            at = i + 1;
        }
    }
    Line line;
    line.Kind = LineKind::Entry;
    line.Name = std::u16string(key);
    line.Folded = folded;
    line.Value = std::u16string(value);
    line.Raw = raw;
    FLines.insert(FLines.begin() + static_cast<std::ptrdiff_t>(at), std::move(line));
}

void TIniFile::DeleteKey(std::u16string_view section, std::u16string_view key) {
    std::size_t start = FindSection(IniFoldName(section));
    if (start == npos) {
        return;
    }
    std::size_t entry = FindEntry(start, IniFoldName(key));
    if (entry != npos) {
        FLines.erase(FLines.begin() + static_cast<std::ptrdiff_t>(entry));
    }
}

void TIniFile::EraseSection(std::u16string_view section) {
    std::size_t start = FindSection(IniFoldName(section));
    if (start == npos) {
        return;
    }
    // The range runs up to the next header, so comments and blank lines within the section go with
    // it.
    FLines.erase(FLines.begin() + static_cast<std::ptrdiff_t>(start),
                 FLines.begin() + static_cast<std::ptrdiff_t>(SectionEnd(start)));
}

}  // namespace platform
