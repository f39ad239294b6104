/*
 * Turns an SQL text into a flat token list and answers small questions about the statement from
 * that list. Each public function calls Tokenize afresh and keeps nothing between calls. The two
 * table questions share ScanFromClause, which walks from SELECT to the outer FROM and reports
 * whether a FROM was found and whether one plain table follows it. The ORDER BY question walks the
 * same kind of list by itself. Bracket depth, recorded with each token, lets both walks pass over
 * sub-selects and function arguments without parsing them.
 */
#include "platform/data/sql_scan.h"

#include <vector>

#include "platform/data/collection.h"
#include "platform/data/index_def.h"

namespace platform {
namespace {

enum class TTokenKind : uint8_t { Word, QuotedName, String, Number, Symbol };

// Text holds the content without its delimiters and with doubled quotes already reduced, so Kind
// is what separates the keyword FROM from a column quoted as "FROM" or a string 'FROM'.
struct TToken {
    TTokenKind Kind;
    std::u16string Text;
    int Depth;  // bracket depth the token stands at
};

bool IsWordStart(char16_t c) {
    // Code units from 0x80 up count as letters, so names in other scripts stay whole, and so do
    // surrogate pairs, whose two halves both fall in that range.
    return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || c == u'_' || c >= 0x80;
}

bool IsWordPart(char16_t c) {
    return IsWordStart(c) || (c >= u'0' && c <= u'9') || c == u'$' || c == u'#' || c == u'@';
}

// Splits the text into tokens, dropping blanks and comments. An unterminated string, quoted
// name or comment runs to the end of the text.
std::vector<TToken> Tokenize(std::u16string_view sql) {
    std::vector<TToken> tokens;
    int depth = 0;
    std::size_t i = 0;
    const std::size_t n = sql.size();
    while (i < n) {
        const char16_t c = sql[i];
        if (c == u' ' || c == u'\t' || c == u'\r' || c == u'\n') {
            ++i;
        } else if (c == u'-' && i + 1 < n && sql[i + 1] == u'-') {
            while (i < n && sql[i] != u'\n') {
                ++i;
            }
        } else if (c == u'/' && i + 1 < n && sql[i + 1] == u'*') {
            const std::size_t end = sql.find(u"*/", i + 2);
            i = end == std::u16string_view::npos ? n : end + 2;
        } else if (c == u'\'' || c == u'"') {
            std::u16string text;
            ++i;
            while (i < n) {
                // A doubled delimiter stands for one such character inside the text: 'it''s'
                // becomes it's and the loop goes on. A single one closes the token and is stepped
                // over.
                if (sql[i] == c) {
                    if (i + 1 < n && sql[i + 1] == c) {
                        text += c;
                        i += 2;
                        continue;
                    }
                    ++i;
                    break;
                }
                text += sql[i++];
            }
            tokens.push_back(
                {c == u'"' ? TTokenKind::QuotedName : TTokenKind::String, std::move(text), depth});
        } else if (IsWordStart(c)) {
            const std::size_t start = i;
            while (i < n && IsWordPart(sql[i])) {
                ++i;
            }
            tokens.push_back(
                {TTokenKind::Word, std::u16string(sql.substr(start, i - start)), depth});
        } else if (c >= u'0' && c <= u'9') {
            const std::size_t start = i;
            while (i < n && ((sql[i] >= u'0' && sql[i] <= u'9') || sql[i] == u'.')) {
                ++i;
            }
            tokens.push_back(
                {TTokenKind::Number, std::u16string(sql.substr(start, i - start)), depth});
        } else {
            // The depth drops before a closing bracket is stored and rises after an opening one
            // is, so a pair carries the depth of the text around it. In f(a) both brackets stand
            // at 0 and a at 1. A stray closing bracket leaves the depth at 0, never below.
            if (c == u')' && depth > 0) {
                --depth;
            }
            tokens.push_back({TTokenKind::Symbol, std::u16string(1, c), depth});
            if (c == u'(') {
                ++depth;
            }
            ++i;
        }
    }
    return tokens;
}

bool IsWord(const TToken& token, std::u16string_view word) {
    // The kind is tested first, so a quoted name or a string with the same letters is not taken
    // for a keyword.
    return token.Kind == TTokenKind::Word && SameName(token.Text, word);
}

bool IsSymbol(const TToken& token, char16_t symbol) {
    return token.Kind == TTokenKind::Symbol && token.Text.size() == 1 && token.Text[0] == symbol;
}

bool IsName(const TToken& token) {
    return token.Kind == TTokenKind::Word || token.Kind == TTokenKind::QuotedName;
}

// Words that end a FROM clause's single table (what may follow it besides an alias).
bool EndsFromClause(const TToken& token) {
    static constexpr std::u16string_view kWords[] = {u"WHERE",  u"GROUP", u"ORDER", u"HAVING",
                                                     u"LIMIT",  u"FOR",   u"ROWS",  u"FETCH",
                                                     u"OFFSET", u"WINDOW"};
    for (std::u16string_view word : kWords) {
        if (IsWord(token, word)) {
            return true;
        }
    }
    return IsSymbol(token, u';');
}

// Reads a name with its qualifiers (a.b."c") from `pos`; the parts joined by "." in `name`.
// Answers the position after it, or `pos` when no name stands there.
std::size_t ReadQualifiedName(const std::vector<TToken>& tokens, std::size_t pos,
                              std::u16string& name, std::u16string* lastPart = nullptr) {
    if (pos >= tokens.size() || !IsName(tokens[pos])) {
        return pos;
    }
    name = tokens[pos].Text;
    std::u16string last = tokens[pos].Text;
    ++pos;
    // A dot is consumed only together with a name behind it. In "a.*" the reading stops after a,
    // and the caller finds the dot as the next token.
    while (pos + 1 < tokens.size() && IsSymbol(tokens[pos], u'.') && IsName(tokens[pos + 1])) {
        name += u'.';
        name += tokens[pos + 1].Text;
        last = tokens[pos + 1].Text;
        pos += 2;
    }
    if (lastPart != nullptr) {
        *lastPart = std::move(last);
    }
    return pos;
}

struct TFromClause {
    bool Found = false;    // a SELECT with FROM at the outer level
    bool Single = false;   // exactly one plain table
    std::u16string Table;  // that table
};

// Advances through the tokens in one pass and returns early at the first thing that does not fit.
// Found and Single are set at different points, so a caller can tell "no FROM" from "a FROM that
// is not one plain table".
TFromClause ScanFromClause(const std::vector<TToken>& tokens) {
    TFromClause result;
    if (tokens.empty() || !IsWord(tokens[0], u"SELECT")) {
        return result;
    }
    std::size_t pos = 1;
    // Words inside brackets have a depth above 0, so the FROM of a sub-select in the column list,
    // or of EXTRACT(YEAR FROM d), is passed over.
    while (pos < tokens.size() && !(tokens[pos].Depth == 0 && IsWord(tokens[pos], u"FROM"))) {
        ++pos;
    }
    if (pos >= tokens.size()) {
        return result;
    }
    result.Found = true;
    std::u16string table;
    const std::size_t after = ReadQualifiedName(tokens, pos + 1, table);
    if (after == pos + 1) {
        return result;  // a sub-select or something else that is no table name
    }
    pos = after;
    // After AS a name is required; without it a name is optional and must not be a clause or join
    // word. If WHERE were taken as an alias in "FROM t WHERE x = 1", the x behind it would look
    // like a second table.
    if (pos < tokens.size() && IsWord(tokens[pos], u"AS")) {
        ++pos;
        if (pos >= tokens.size() || !IsName(tokens[pos])) {
            return result;
        }
        ++pos;
    } else if (pos < tokens.size() && IsName(tokens[pos]) && !EndsFromClause(tokens[pos]) &&
               !IsWord(tokens[pos], u"JOIN") && !IsWord(tokens[pos], u"INNER") &&
               !IsWord(tokens[pos], u"LEFT") && !IsWord(tokens[pos], u"RIGHT") &&
               !IsWord(tokens[pos], u"FULL") && !IsWord(tokens[pos], u"CROSS") &&
               !IsWord(tokens[pos], u"NATURAL") && !IsWord(tokens[pos], u"UNION")) {
        ++pos;  // an alias
    }
    if (pos < tokens.size() && !EndsFromClause(tokens[pos])) {
        return result;  // a join, a list of tables, a union ...
    }
    result.Single = true;
    result.Table = std::move(table);
    return result;
}

}  // namespace

std::u16string GetTableNameFromSQL(std::u16string_view sql) {
    TFromClause from = ScanFromClause(Tokenize(sql));
    return from.Single ? std::move(from.Table) : std::u16string();
}

bool IsMultiTableQuery(std::u16string_view sql) {
    const TFromClause from = ScanFromClause(Tokenize(sql));
    // Found is set before the table name is read, so a sub-select after FROM also gives true here.
    return from.Found && !from.Single;
}

std::unique_ptr<TIndexDef> GetIndexForOrderBy(std::u16string_view sql) {
    const std::vector<TToken> tokens = Tokenize(sql);
    // The outermost ORDER BY is the last one at depth 0.
    std::size_t start = tokens.size();
    // Later matches overwrite earlier ones. The ORDER BY of OVER (ORDER BY x) stands at depth 1
    // and is skipped. Writing the bound as i + 1 keeps the look-ahead in range and copes with an
    // empty list.
    for (std::size_t i = 0; i + 1 < tokens.size(); ++i) {
        if (tokens[i].Depth == 0 && IsWord(tokens[i], u"ORDER") && IsWord(tokens[i + 1], u"BY")) {
            start = i + 2;
        }
    }
    if (start >= tokens.size()) {
        return nullptr;
    }
    std::u16string fields;
    std::u16string descFields;
    std::size_t pos = start;
    while (true) {
        std::u16string qualified;
        std::u16string column;
        const std::size_t after = ReadQualifiedName(tokens, pos, qualified, &column);
        // One item that is no name drops the whole result, so a caller never gets an index
        // covering just part of the order.
        if (after == pos) {
            return nullptr;
        }
        pos = after;
        bool descending = false;
        // The suffixes are taken in a fixed order: direction, COLLATE, NULLS. A suffix out of that
        // order stays unread and makes the end check below answer null, as with "a COLLATE c
        // DESC".
        if (pos < tokens.size() && (IsWord(tokens[pos], u"ASC") || IsWord(tokens[pos], u"DESC"))) {
            descending = IsWord(tokens[pos], u"DESC");
            ++pos;
        }
        if (pos + 1 < tokens.size() && IsWord(tokens[pos], u"COLLATE") && IsName(tokens[pos + 1])) {
            pos += 2;
        }
        if (pos + 1 < tokens.size() && IsWord(tokens[pos], u"NULLS") &&
            (IsWord(tokens[pos + 1], u"FIRST") || IsWord(tokens[pos + 1], u"LAST"))) {
            pos += 2;
        }
        // Both lists are separated by semicolons. "ORDER BY t.a, b DESC" gives the fields "a;b"
        // and the descending fields "b".
        fields += fields.empty() ? u"" : u";";
        fields += column;
        if (descending) {
            descFields += descFields.empty() ? u"" : u";";
            descFields += column;
        }
        if (pos < tokens.size() && IsSymbol(tokens[pos], u',')) {
            ++pos;
            continue;
        }
        if (pos < tokens.size() && !EndsFromClause(tokens[pos])) {
            return nullptr;  // an expression (a + b, a function call ...)
        }
        break;
    }
    auto index = std::make_unique<TIndexDef>(nullptr);
    index->SetFields(std::move(fields));
    index->SetDescFields(std::move(descFields));
    return index;
}

}  // namespace platform
