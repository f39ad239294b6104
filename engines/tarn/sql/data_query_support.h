#pragma once
// Small scope guards and text helpers shared by the statement sources of this folder (not used
// outside it).

#include <string>

#include "engines/tarn/core/support_strings.h"
#include "engines/tarn/cursor/data_cursor.h"
#include "engines/tarn/sql/expression_parser.h"

namespace tarn {

// Makes `query` the parser's current query until destroyed (also on an error).
class TCurrentQuery {
public:
    TCurrentQuery(TExpressionParser& parser, TExpressionHost* query)
        : FParser(parser), FSaved(parser.Query) {
        parser.Query = query;
    }
    ~TCurrentQuery() { FParser.Query = FSaved; }
    TCurrentQuery(const TCurrentQuery&) = delete;
    TCurrentQuery& operator=(const TCurrentQuery&) = delete;

private:
    TExpressionParser& FParser;
    TExpressionHost* FSaved;
};

// Closes an open cursor when the scope ends.
class TCursorCloser {
public:
    explicit TCursorCloser(TDataCursor* cursor) : FCursor(cursor) {}
    ~TCursorCloser() {
        if (FCursor != nullptr && FCursor->Active()) {
            FCursor->CloseCursor();
        }
    }
    TCursorCloser(const TCursorCloser&) = delete;
    TCursorCloser& operator=(const TCursorCloser&) = delete;

private:
    TDataCursor* FCursor;
};

// The text the parser consumed since `start`, line breaks removed, as a short string.
inline std::string ItemText(const TExpressionParser& parser, size_t start) {
    return ShortString(RemoveLineBreaks(parser.GetTextFrom(start)));
}

}  // namespace tarn
