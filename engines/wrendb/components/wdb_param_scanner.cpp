/*
 * Walks an SQL text once from left to right and writes a copy in which named parameters become "?"
 * marks. Quotes and comments are tested before the colon, so a colon inside them is copied as
 * text. An unterminated quote or comment runs to the end of the text instead of raising an error.
 */
#include "engines/wrendb/components/wdb_param_scanner.h"

namespace wrendb {

namespace {

// Digits may start a name, and everything from 0x80 up counts, so both halves of a surrogate pair
// stay in the name.
bool IsNameChar(char16_t c) {
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') ||
           c == u'_' || c == u'$' || c >= 0x80;
}

// The end of a quoted run that starts at `start` (the opening quote); a doubled quote stays
// inside. An unterminated run ends at the end of the text.
std::size_t QuotedEnd(std::u16string_view sql, std::size_t start) {
    const char16_t quote = sql[start];
    std::size_t i = start + 1;
    while (i < sql.size()) {
        if (sql[i] == quote) {
            // For 'it''s' starting at 0, the pair at 3 and 4 is stepped over and the quote at 6
            // ends the run, giving 7.
            if (i + 1 < sql.size() && sql[i + 1] == quote) {
                i += 2;
                continue;
            }
            return i + 1;
        }
        ++i;
    }
    return sql.size();
}

}  // namespace

std::u16string ScanSQLParams(std::u16string_view sql,
                             const std::function<void(std::u16string_view)>& onParam) {
    std::u16string out;
    out.reserve(sql.size());
    std::size_t i = 0;
    while (i < sql.size()) {
        const char16_t c = sql[i];
        if (c == u'\'' || c == u'"') {
            const std::size_t end = QuotedEnd(sql, i);
            out.append(sql.substr(i, end - i));
            i = end;
        } else if (c == u'-' && i + 1 < sql.size() && sql[i + 1] == u'-') {
            // The line feed itself is left for the next round, which copies it.
            std::size_t end = sql.find(u'\n', i);
            end = end == std::u16string_view::npos ? sql.size() : end;
            out.append(sql.substr(i, end - i));
            i = end;
        } else if (c == u'/' && i + 1 < sql.size() && sql[i + 1] == u'*') {
            std::size_t end = sql.find(u"*/", i + 2);
            end = end == std::u16string_view::npos ? sql.size() : end + 2;
            out.append(sql.substr(i, end - i));
            i = end;
        } else if (c == u':' && i + 1 < sql.size() && sql[i + 1] == u'"') {
            const std::size_t end = QuotedEnd(sql, i + 1);
            std::u16string name;
            // Undoubles the quotes: :"a""b" is reported as a"b. The view passed on points to this
            // local string, so onParam must copy a name it keeps.
            for (std::size_t k = i + 2; k < end && k < sql.size(); ++k) {
                if (sql[k] == u'"') {
                    if (k + 1 < end && sql[k + 1] == u'"') {
                        name.push_back(u'"');
                        ++k;
                        continue;
                    }
                    break;
                }
                name.push_back(sql[k]);
            }
            onParam(name);
            out.push_back(u'?');
            i = end;
        } else if (c == u':' && i + 1 < sql.size() && IsNameChar(sql[i + 1])) {
            std::size_t end = i + 1;
            while (end < sql.size() && IsNameChar(sql[end])) {
                ++end;
            }
            onParam(sql.substr(i + 1, end - i - 1));
            out.push_back(u'?');
            i = end;
        } else {
            out.push_back(c);
            ++i;
        }
    }
    return out;
}

}  // namespace wrendb
