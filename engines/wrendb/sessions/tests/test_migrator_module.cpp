// A migrator module for the MIGRATE DATABASE tests, built in two variants:
//   WDB_TEST_MIGRATOR_TABLES   the table interface: table t (rows 1 to 3, index ia), view v,
//                              procedure p.
//   WDB_TEST_MIGRATOR_OBJECTS  the object interface: table o (NOT NULL k; its third row is NULL,
//                              so loading it fails) and view w in the first pass, index ok on o
//                              in the second.
// Unicode only; no parameters.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>
#include <string>

#include "engines/wrendb/foundation/wdb_version_info.h"

// C linkage keeps the names unmangled, so the functions can be looked up by their plain names.
// Default visibility keeps them exported even when the build hides symbols.
#define EXPORT extern "C" __attribute__((visibility("default")))

// Names and values alternate, each ended by a null. The literal is split before the version
// because "\01" in one literal would be read as a single octal escape, losing both the null and
// the digit 1.
WDB_VERSION_RESOURCE(
    "FileDescription\0Migrator test module\0FileVersion\0"
    "1.0.0.0\0");

namespace {

// The state of one opened module. Each open makes its own, so the row counts of two handles don't
// mix.
struct THandle {
    std::map<std::u16string, int32_t> Rows;  // rows handed out per table
    std::u16string Error;
};

// Text goes out in two calls. With a null buffer only the length is returned, in char16_t units
// and without a terminator: 1 for "t". With a buffer, *length is read as its capacity and at most
// that many units are copied, so a capacity of 3 for a text of 5 copies 3 units, or 6 bytes. No
// terminator is written, so the caller must go by the length.
uint8_t ReturnText(const std::u16string& text, char16_t* buffer, int32_t* length) {
    if (buffer == nullptr) {
        *length = static_cast<int32_t>(text.size());
        return 1;
    }
    std::memcpy(buffer, text.data(), sizeof(char16_t) * std::min<size_t>(*length, text.size()));
    return 1;
}

}  // namespace

// The comparison turns into 1 or 0, so any kind other than 400 is turned down.
EXPORT uint8_t ValidateWDBModule(int32_t kind) { return kind == 400; }

EXPORT uint8_t ValidateWDBModuleCharacterSet(int32_t charSet) { return charSet == 1; }

EXPORT uint8_t SetWDBModuleCallbackFunction(uint32_t, void*) { return 1; }

// The caller owns the handle from here on and must give it back to CloseWDBModule, which deletes
// it.
EXPORT uint8_t OpenWDBModule(void** handle) {
    *handle = new THandle();
    return 1;
}

EXPORT uint8_t CloseWDBModule(void* handle) {
    delete static_cast<THandle*>(handle);
    return 1;
}

EXPORT uint8_t GetWDBModuleErrorMsg(void* handle, char16_t* buffer, int32_t* length) {
    return ReturnText(static_cast<THandle*>(handle)->Error, buffer, length);
}

// A size of 0 tells the caller that there are no parameters to fetch.
EXPORT uint8_t GetWDBParams(void*, void*, int32_t* size) {
    *size = 0;
    return 1;
}

EXPORT uint8_t SetWDBParams(void*, void*, int32_t) { return 1; }

#if defined(WDB_TEST_MIGRATOR_TABLES)
EXPORT uint8_t GetWDBTableNames(void*, char16_t* buffer, int32_t* length) {
    return ReturnText(u"t", buffer, length);
}

EXPORT uint8_t GetWDBCreateTableStatement(void*, const char16_t*, char16_t* buffer,
                                          int32_t* length) {
    return ReturnText(u"CREATE TABLE t (a INTEGER, s VARCHAR(20))", buffer, length);
}
#endif

#if defined(WDB_TEST_MIGRATOR_OBJECTS)
// The list holds name=type entries parted by commas. The blank after TABLE and the mixed case of
// View are part of the text, so the reader has to cope with both.
EXPORT uint8_t GetWDBObjectNames(void*, char16_t* buffer, int32_t* length) {
    return ReturnText(u"o=TABLE ,w=View", buffer, length);
}

// Called for each object with postCreate 0 and then nonzero. For o this gives CREATE TABLE and
// then CREATE INDEX; for w it gives CREATE VIEW and then an empty text, meaning nothing more to
// create.
EXPORT uint8_t GetWDBCreateObjectStatement(void*, const char16_t* name, const char16_t*,
                                           int32_t postCreate, char16_t* buffer,
                                           int32_t* length) {
    const std::u16string object(name);
    if (postCreate != 0) {
        return ReturnText(object == u"o" ? u"CREATE INDEX ok ON o (k)" : u"", buffer, length);
    }
    return ReturnText(object == u"o" ? u"CREATE TABLE o (k INTEGER NOT NULL)"
                                     : u"CREATE VIEW w AS SELECT k FROM o",
                      buffer, length);
}
#endif

// The name is copied into a string because comparing the raw pointer with a literal would compare
// addresses. Tables other than t get an empty list.
EXPORT uint8_t GetWDBIndexNames(void*, const char16_t* table, char16_t* buffer, int32_t* length) {
    return ReturnText(std::u16string(table) == u"t" ? u"ia" : u"", buffer, length);
}

EXPORT uint8_t GetWDBCreateIndexStatement(void*, const char16_t*, const char16_t*,
                                          char16_t* buffer, int32_t* length) {
    return ReturnText(u"CREATE INDEX ia ON t (a)", buffer, length);
}

// An empty text gives length 0, which stands for a table without triggers. Functions are answered
// the same way.
EXPORT uint8_t GetWDBTriggerNames(void*, const char16_t*, char16_t* buffer, int32_t* length) {
    return ReturnText(u"", buffer, length);
}

EXPORT uint8_t GetWDBCreateTriggerStatement(void*, const char16_t*, const char16_t*,
                                            char16_t* buffer, int32_t* length) {
    return ReturnText(u"", buffer, length);
}

EXPORT uint8_t GetWDBViewNames(void*, char16_t* buffer, int32_t* length) {
    return ReturnText(u"v", buffer, length);
}

EXPORT uint8_t GetWDBCreateViewStatement(void*, const char16_t*, char16_t* buffer,
                                         int32_t* length) {
    return ReturnText(u"CREATE VIEW v AS SELECT a, s FROM t", buffer, length);
}

EXPORT uint8_t GetWDBFunctionNames(void*, char16_t* buffer, int32_t* length) {
    return ReturnText(u"", buffer, length);
}

EXPORT uint8_t GetWDBCreateFunctionStatement(void*, const char16_t*, char16_t* buffer,
                                             int32_t* length) {
    return ReturnText(u"", buffer, length);
}

EXPORT uint8_t GetWDBProcedureNames(void*, char16_t* buffer, int32_t* length) {
    return ReturnText(u"p", buffer, length);
}

EXPORT uint8_t GetWDBCreateProcedureStatement(void*, const char16_t*, char16_t* buffer,
                                              int32_t* length) {
    return ReturnText(u"CREATE PROCEDURE p() BEGIN END", buffer, length);
}

// The same count for every table. It has to agree with GetWDBInsertStatement, which makes the
// third row of o the failing one.
EXPORT uint8_t GetWDBRowsToInsert(void*, const char16_t*, int32_t* rows) {
    *rows = 3;
    return 1;
}

// The first use of a table name starts its count at 0. A length query then sees row 1 and stores
// nothing, the copy sees row 1 again and stores 1, and the next length query sees row 2. Both
// calls must build the same row, because the texts differ in length: "(NULL)" is longer than
// "(2)".
EXPORT uint8_t GetWDBInsertStatement(void* handle, const char16_t* table, char16_t* buffer,
                                     int32_t* length) {
    auto* h = static_cast<THandle*>(handle);
    const std::u16string name(table);
    // The length query and the copy are one row: the count moves on at the copy.
    const int32_t row = h->Rows[name] + 1;
    if (buffer != nullptr) {
        h->Rows[name] = row;
    }
    // One character holds the number, so this works for rows 1 to 9: row 2 gives '0' + 2, the
    // digit 2.
    std::u16string number(1, static_cast<char16_t>(u'0' + row));
    if (name == u"o") {
        return ReturnText(row < 3 ? u"INSERT INTO o (k) VALUES (" + number + u")"
                                  : std::u16string(u"INSERT INTO o (k) VALUES (NULL)"),
                          buffer, length);
    }
    // Row 2 becomes INSERT INTO t (a, s) VALUES (2, 'row 2').
    return ReturnText(u"INSERT INTO t (a, s) VALUES (" + number + u", 'row " + number + u"')",
                      buffer, length);
}
