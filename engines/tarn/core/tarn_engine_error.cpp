/*
 * Turns an error block, which is a code plus the names it concerns, into message text and into an
 * exception. The code selects a row of kErrorRows by binary search, and the row says which values
 * go into its text and in which order. RaiseEngineException throws an ETarnEngineError, whose
 * constructor shortens the context texts, builds the numbered 8-bit text from the shortened block
 * and last sets the UTF-16 message from that text. ExceptionErrorCode goes the other way, from a
 * caught exception to a code. The table is constant, so lookups share no changing state.
 */
#include "engines/tarn/core/tarn_engine_error.h"

#include <algorithm>
#include <array>
#include <typeinfo>

#include "platform/text/code_page.h"

namespace tarn {

namespace {

// The block field that fills one placeholder of a message.
enum class P : uint8_t {
    // Has to stay the first enumerator with the value 0: entries left out of a row's field list
    // are zero-initialised, and that is how they come to mean the end of the list.
    None,  // end of the list
    Server,
    User,
    Database,
    Table,
    Field,
    Index,
    Message,
    Procedure,
    Event,
    // The one value read from the block itself; the others come from its Context.
    OSErrorCode,
    Line,
    Column,
};

// One message. The number of placeholders in Text has to equal the number of entries in Fields
// before None: with too few entries a raw %s stays in the text, and surplus entries are not used.
struct TErrorRow {
    TErrorCode Code;
    // May be empty, as for 11299 to 11307, but not null, because ErrorName builds a std::string
    // from it.
    const char* Name;
    // Null for codes that have a name but no message, which are 0 and 11284; FormatErrorText tests
    // for this before it reads the text.
    const char* Text;
    // A row with all four entries used, such as 10051, has no None at its end, so a reader of the
    // list has to stop at the array's end too.
    P Fields[4];  // the placeholders' fields, then None
};

// Sorted by code. The placeholders of each text are filled, in order, from the listed fields.
const TErrorRow kErrorRows[] = {
    {0, "TARN_NONE", nullptr, {}},
    {8705, "TARN_BOF", "Beginning of table '%s' unexpectedly encountered", {P::Table}},
    {8706, "TARN_EOF", "End of table '%s' unexpectedly encountered", {P::Table}},
    {8708,
     "TARN_KEYORRECDELETED",
     "Record has been changed or deleted by another user, session, or table cursor in the table "
     "'%s'",
     {P::Table}},
    {8709, "TARN_NOCURRREC", "No current record in the table '%s'", {P::Table}},
    {8710, "TARN_RECNOTFOUND", "Record not found in the table '%s'", {P::Table}},
    {8711, "TARN_ENDOFBLOB", "End of BLOB field in the table '%s' reached prematurely", {P::Table}},
    {8961, "TARN_HEADERCORRUPT", "Header information corrupt in the table '%s'", {P::Table}},
    {8962, "TARN_FILECORRUPT", "Data record buffers corrupt in the table '%s'", {P::Table}},
    {8963, "TARN_MEMOCORRUPT", "BLOB block buffers corrupt in the table '%s'", {P::Table}},
    {8965, "TARN_INDEXCORRUPT", "Index page buffers corrupt in the table '%s'", {P::Table}},
    {9217, "TARN_READERR", "Error reading from the table or backup file '%s'", {P::Table}},
    {9218, "TARN_WRITEERR", "Error writing to the table or backup file '%s'", {P::Table}},
    {9477, "TARN_RECTOOBIG", "Maximum record size exceeded in the table '%s'", {P::Table}},
    {9479, "TARN_TABLEFULL", "The table '%s' is full and cannot contain any more data", {P::Table}},
    {9480,
     "TARN_DATABASEFULL",
     "The database '%s' is full and cannot contain any more tables",
     {P::Database}},
    {9482, "TARN_INTERNALLIMIT", "Too many filters defined for the table '%s'", {P::Table}},
    {9487,
     "TARN_INDEXLIMIT",
     "Maximum or minimum limits on the index page size, the number of indexes, or the number of "
     "fields in an index exceeded in the table '%s'",
     {P::Table}},
    {9492,
     "TARN_FLDLIMIT",
     "Maximum or minimum limits on number of fields exceeded in the table '%s'",
     {P::Table}},
    {9494, "TARN_OPENBLOBLIMIT", "Too many BLOBs opened in the table '%s'", {P::Table}},
    {9498,
     "TARN_BLOBLIMIT",
     "Too many BLOB fields or invalid BLOB block size specified for the table '%s'",
     {P::Table}},
    {9729,
     "TARN_KEYVIOL",
     "Duplicate key found in the index '%s' of the table '%s'",
     {P::Index, P::Table}},
    {9730,
     "TARN_MINVALERR",
     "The value for the field '%s' in the table '%s' is below the minimum allowable value",
     {P::Field, P::Table}},
    {9731,
     "TARN_MAXVALERR",
     "The value for the field '%s' in the table '%s' is above the maximum allowable value",
     {P::Field, P::Table}},
    {9732,
     "TARN_REQDERR",
     "A value must be provided for the field '%s' in the table '%s'",
     {P::Field, P::Table}},
    {9985,
     "TARN_OUTOFRANGE",
     "Invalid field number or name '%s' specified for the table '%s'",
     {P::Field, P::Table}},
    {9993,
     "TARN_PRIMARYKEYREDEFINE",
     "A primary index is already defined for the table '%s' and cannot be added again",
     {P::Table}},
    {9998,
     "TARN_INVALIDBLOBOFFSET",
     "Invalid BLOB offset into the table '%s' specified",
     {P::Table}},
    {10000,
     "TARN_INVALIDFLDTYPE",
     "Invalid field definition specified for the field '%s' in the table '%s'",
     {P::Field, P::Table}},
    {10006,
     "TARN_INVALIDVCHKSTRUCT",
     "Invalid default expression or min/max constraint specified for the field '%s' in the table "
     "'%s'",
     {P::Field, P::Table}},
    {10010,
     "TARN_INDEXNAMEREQUIRED",
     "The secondary index name is missing or not specified for the table '%s'",
     {P::Table}},
    {10015, "TARN_INVALIDPASSWORD", "Password provided for the table '%s' is invalid", {P::Table}},
    {10022,
     "TARN_INVALIDINDEXNAME",
     "Invalid secondary index name '%s' specified for the table '%s'",
     {P::Index, P::Table}},
    {10023,
     "TARN_INVALIDIDXDESC",
     "Invalid field number '%s' specified in the index '%s' for the table '%s'",
     {P::Field, P::Index, P::Table}},
    {10026,
     "TARN_INVALIDKEY",
     "Invalid key size specified in the index '%s' for the table '%s'",
     {P::Index, P::Table}},
    {10027,
     "TARN_INDEXEXISTS",
     "The secondary index '%s' already exists for the table '%s'",
     {P::Index, P::Table}},
    {10029, "TARN_INVALIDBLOBLEN", "Invalid BLOB length in the table '%s'", {P::Table}},
    {10030,
     "TARN_INVALIDBLOBHANDLE",
     "Invalid BLOB handle for the table '%s' specified",
     {P::Table}},
    {10031, "TARN_TABLEOPEN", "The table '%s' is already in use", {P::Table}},
    {10038,
     "TARN_INVALIDFIELDNAME",
     "Invalid or duplicate field name '%s' specified for the table '%s'",
     {P::Field, P::Table}},
    {10050, "TARN_NOSUCHFILTER", "Invalid filter handle specified for the table '%s'", {P::Table}},
    {10051,
     "TARN_INVALIDFILTER",
     "Filter error for the table '%s' - %s at line %u, column %u",
     {P::Table, P::Message, P::Line, P::Column}},
    {10221,
     "TARN_LOCKREADLOCK",
     "Cannot read lock the lock file for the database '%s'",
     {P::Database}},
    {10222,
     "TARN_LOCKREADUNLOCK",
     "Cannot read unlock the lock file for the database '%s'",
     {P::Database}},
    {10223,
     "TARN_LOCKWRITELOCK",
     "Cannot write lock the lock file for the database '%s'",
     {P::Database}},
    {10224,
     "TARN_LOCKWRITEUNLOCK",
     "Cannot write unlock the lock file for the database '%s'",
     {P::Database}},
    {10225, "TARN_READLOCK", "Cannot read lock the table '%s'", {P::Table}},
    {10226, "TARN_READUNLOCK", "Cannot read unlock the table '%s'", {P::Table}},
    {10227, "TARN_WRITELOCK", "Cannot write lock the table '%s'", {P::Table}},
    {10228, "TARN_WRITEUNLOCK", "Cannot write unlock the table '%s'", {P::Table}},
    {10229, "TARN_TRANSLOCK", "Transaction cannot lock the database '%s'", {P::Database}},
    {10230, "TARN_TRANSUNLOCK", "Transaction cannot unlock the database '%s'", {P::Database}},
    {10241, "TARN_LOCKED", "Cannot lock the table '%s'", {P::Table}},
    {10242, "TARN_UNLOCKFAILED", "Cannot unlock the table or record in the table '%s'", {P::Table}},
    {10253, "TARN_NEEDEXCLACCESS", "The table '%s' must be opened exclusively", {P::Table}},
    {10258, "TARN_RECLOCKFAILED", "Cannot lock record in the table '%s'", {P::Table}},
    {10498,
     "TARN_NOTSUFFTABLERIGHTS",
     "Insufficient rights to the table '%s', a password is required",
     {P::Table}},
    {10753,
     "TARN_NOTABLOB",
     "Invalid BLOB field '%s' specified for the table '%s'",
     {P::Field, P::Table}},
    {11010, "TARN_OSENOENT", "Table or backup file '%s' does not exist", {P::Table}},
    {11012,
     "TARN_OSEMFILE",
     "Too many operating system files open while attempting to open the table '%s'",
     {P::Table}},
    {11013, "TARN_OSEACCES", "Access denied to table or backup file '%s'", {P::Table}},
    {11014, "TARN_OSEBADF", "Invalid operating system file handle for the table '%s'", {P::Table}},
    {11016,
     "TARN_OSENOMEM",
     "There is insufficient operating system memory available for the current operation",
     {}},
    {11023,
     "TARN_OSENODEV",
     "Access denied to logical operating system device for the table '%s'",
     {P::Table}},
    {11025, "TARN_OSENOTSAM", "The table or backup file '%s' has been moved", {P::Table}},
    {11047,
     "TARN_OSUNKNOWN",
     "An unknown operating system error %u occurred with the table or backup file '%s'",
     {P::OSErrorCode, P::Table}},
    {11276,
     "TARN_REMOTECOMMLOST",
     "The connection to the database server at '%s' has been lost",
     {P::Server}},
    {11277,
     "TARN_REMOTEENCRYPTREQ",
     "The database server at '%s' requires an encrypted connection",
     {P::Server}},
    {11279,
     "TARN_REMOTEUNKNOWN",
     "An unknown error ('%s') occurred with the connection to the database server at '%s', please "
     "check the server log",
     {P::Message, P::Server}},
    {11280,
     "TARN_REMOTECONNECT",
     "A connection to the database server at '%s' cannot be established",
     {P::Server}},
    {11281,
     "TARN_REMOTENOLOGIN",
     "A connection to the database server at '%s' cannot be established, the server is not "
     "accepting new logins",
     {P::Server}},
    {11282,
     "TARN_REMOTEMAXCONNECT",
     "A connection to the database server at '%s' cannot be established, the maximum number of "
     "server or user connections has been reached",
     {P::Server}},
    {11283,
     "TARN_REMOTEADDRESSBLOCK",
     "A connection to the database server at '%s' cannot be established, the client address is "
     "blocked",
     {P::Server}},
    {11284, "TARN_REMOTECALLBACK", nullptr, {}},
    {11285,
     "TARN_REMOTECALLBACKERR",
     "A server callback error occurred for the database server at '%s'",
     {P::Server}},
    {11286,
     "TARN_REMOTEVERSION",
     "A call to the database server at '%s' failed, the client engine version does not match the "
     "server",
     {P::Server}},
    {11287,
     "TARN_REMOTEINVLOGIN",
     "A connection to the database server at '%s' cannot be established, the login information "
     "provided is invalid",
     {P::Server}},
    {11288,
     "TARN_REMOTENOTAUTH",
     "The user '%s' is not authorized to perform this operation with the database '%s' on the "
     "database server at '%s'",
     {P::User, P::Database, P::Server}},
    {11289,
     "TARN_REMOTENOTADMIN",
     "The user '%s' is not authorized to perform administration functions on the database server "
     "at '%s'",
     {P::User, P::Server}},
    {11290, "TARN_REMOTEINVUSER", "The user name is either invalid or blank", {}},
    {11291,
     "TARN_REMOTENOUSER",
     "The user '%s' does not exist on the database server at '%s'",
     {P::User, P::Server}},
    {11292,
     "TARN_REMOTEDUPUSER",
     "The user '%s' already exists on the database server at '%s'",
     {P::User, P::Server}},
    {11293, "TARN_REMOTEINVDB", "The database name or directory is either invalid or blank", {}},
    {11294,
     "TARN_REMOTENODB",
     "The database '%s' does not exist on the database server at '%s'",
     {P::Database, P::Server}},
    {11295,
     "TARN_REMOTEDUPDB",
     "The database '%s' already exists on the database server at '%s'",
     {P::Database, P::Server}},
    {11296, "TARN_REMOTEINVDBUSER", "The database user name is either invalid or blank", {}},
    {11297,
     "TARN_REMOTENODBUSER",
     "The database user '%s' does not exist for the database '%s' on the database server at '%s'",
     {P::User, P::Database, P::Server}},
    {11298,
     "TARN_REMOTEDUPDBUSER",
     "The database user '%s' already exists for the database '%s' on the database server at '%s'",
     {P::User, P::Database, P::Server}},
    {11299, "", "The procedure name is either invalid or blank", {}},
    {11300,
     "",
     "The procedure '%s' does not exist on the database server at '%s'",
     {P::Procedure, P::Server}},
    {11301,
     "",
     "The procedure '%s' already exists on the database server at '%s'",
     {P::Procedure, P::Server}},
    {11302, "", "The procedure user name is either invalid or blank", {}},
    {11303,
     "",
     "The procedure user '%s' does not exist for the database '%s' on the database server at '%s'",
     {P::User, P::Procedure, P::Server}},
    {11304,
     "",
     "The procedure user '%s' already exists for the database '%s' on the database server at '%s'",
     {P::User, P::Procedure, P::Server}},
    {11305, "", "The event name is either invalid or blank", {}},
    {11306,
     "",
     "The event '%s' does not exist on the database server at '%s'",
     {P::Event, P::Server}},
    {11307,
     "",
     "The event '%s' already exists on the database server at '%s'",
     {P::Event, P::Server}},
    {11308,
     "TARN_REMOTEINVREQUEST",
     "An invalid or unknown request was made to the database server at '%s'",
     {P::Server}},
    {11309,
     "TARN_IMPORTERROR",
     "An error occurred during the import into the table '%s' - %s",
     {P::Table, P::Message}},
    {11310,
     "TARN_EXPORTERROR",
     "An error occurred during the export from the table '%s' - %s",
     {P::Table, P::Message}},
    {11312,
     "TARN_LOADSTREAMERROR",
     "An error occurred during the loading of a stream into the table '%s' - %s",
     {P::Table, P::Message}},
    {11313,
     "TARN_SAVESTREAMERROR",
     "An error occurred during the saving of the table '%s' to a stream - %s",
     {P::Table, P::Message}},
    {11314,
     "TARN_TRIGGERERROR",
     "An error occurred during a trigger on the table '%s' - %s",
     {P::Table, P::Message}},
    {11949,
     "TARN_SQLPARSE",
     "SQL parsing error - %s at line %u, column %u",
     {P::Message, P::Line, P::Column}},
    {11950, "TARN_SQLEXEC", "SQL execution error - %s", {P::Message}},
    {12035, "TARN_OLDVERSION", "The table '%s' is not the correct version", {P::Table}},
    {12036, "TARN_BADSIGNATURE", "The table or backup file '%s' is not valid", {P::Table}},
    {12292,
     "TARN_SEARCHCOLREQD",
     "Invalid field '%s' specified for the index '%s' in the table '%s'",
     {P::Field, P::Index, P::Table}},
    {13060, "TARN_TABLEEXISTS", "The table '%s' already exists", {P::Table}},
    {15001, "TARN_COMPRESS", "Error compressing data", {}},
    {15002, "TARN_UNCOMPRESS", "Error uncompressing data", {}},
    {15878,
     "TARN_CANNOTLOADLDDRV",
     "The locale support for the table '%s' is not available or installed",
     {P::Table}},
};

// Stands in both for a code without a row and for a row without a text.
const char kUnknownErrorText[] = "An unknown error occurred";

// Returns the row of a code, or nullptr if the table has none. The pointer leads into the constant
// table, so it stays valid and nobody has to free it.
const TErrorRow* FindRow(TErrorCode code) {
    // The binary search finds the first row whose code is not below the wanted one. It depends on
    // the ascending order of the rows: a row put in the wrong place can make itself or others
    // impossible to find.
    auto it = std::lower_bound(std::begin(kErrorRows), std::end(kErrorRows), code,
                               [](const TErrorRow& row, TErrorCode c) { return row.Code < c; });
    // lower_bound also stops at a neighbour when the code is absent: 8707 lands on the row of 8708
    // and is rejected by the comparison. For 20000 it returns the end, which must be tested first
    // because there is no row to read there.
    if (it == std::end(kErrorRows) || it->Code != code) {
        return nullptr;
    }
    return it;
}

// Gives the text for one placeholder. Strings are copied unchanged, and the numeric values are
// written in decimal, so FormatErrorText can append the result without looking at the
// placeholder's letter.
std::string FieldText(const TErrorBlock& block, P field) {
    const TErrorContext& c = block.Context;
    switch (field) {
        case P::None:
            return {};
        case P::Server:
            return c.Server;
        case P::User:
            return c.User;
        case P::Database:
            return c.Database;
        case P::Table:
            return c.Table;
        case P::Field:
            return c.Field;
        case P::Index:
            return c.Index;
        case P::Message:
            return c.Message;
        case P::Procedure:
            return c.Procedure;
        case P::Event:
            return c.Event;
        case P::OSErrorCode:
            // The cast makes the number print as unsigned 32-bit, matching the %u in the message;
            // a stored -1 would appear as 4294967295.
            return std::to_string(static_cast<uint32_t>(block.OSErrorCode));
        case P::Line:
            return std::to_string(c.Line);
        case P::Column:
            return std::to_string(c.Column);
    }
    // Reached only for a value that is not one of the enumerators; it then adds nothing to the
    // message.
    return {};
}

// Limits a text to kMaxShortString bytes by dropping its end; a text of exactly that length is
// left as it is. The argument is taken by value, so the caller can move its string in.
std::string CutShort(std::string s) {
    if (s.size() > kMaxShortString) {
        s.resize(kMaxShortString);
    }
    return s;
}

}  // namespace

// Assigns a freshly made block, so a member added to TErrorBlock later is reset as well without a
// change here.
void TErrorBlock::Clear() {
    *this = TErrorBlock{};
}

// An empty result has two meanings: the code has no row, or it is one of 11299 to 11307, whose
// rows have an empty name. IsKnownErrorCode tells them apart.
std::string ErrorName(TErrorCode code) {
    const TErrorRow* row = FindRow(code);
    return row != nullptr ? row->Name : "";
}

// Tests for a row, not for a message, so it is also true for 0 and 11284.
bool IsKnownErrorCode(TErrorCode code) {
    return FindRow(code) != nullptr;
}

// Builds the message for a block by walking the row's text once and putting in the listed fields.
// It does not shorten the context texts itself; that has happened already when the call comes from
// the exception's constructor, which passes a cut block.
std::string FormatErrorText(const TErrorBlock& block) {
    const TErrorRow* row = FindRow(block.Code);
    // The order of the tests matters, since Text can be read only when there is a row.
    if (row == nullptr || row->Text == nullptr) {
        return kUnknownErrorText;
    }
    // Placeholders are replaced textually, so a '%' inside a context text stays as it is.
    std::string out;
    // next moves through the field list in step with the placeholders found in the text, so the
    // first placeholder gets the first field, whatever its letter is.
    const P* next = row->Fields;
    const P* end = row->Fields + std::size(row->Fields);
    for (const char* p = row->Text; *p != '\0'; ++p) {
        // Both %s and %u are treated alike. Reading p[1] is possible because p[0] is not the
        // terminator. Once the fields run out, at None or at the end of the array, a placeholder
        // is copied as plain text.
        if (p[0] == '%' && (p[1] == 's' || p[1] == 'u') && next != end && *next != P::None) {
            // For TARN_KEYVIOL the first %s appends Index and steps next to Table, and the second
            // %s appends Table and steps it to None.
            out += FieldText(block, *next++);
            // Skips the letter after the percent sign; the loop's own increment then moves on to
            // the following character.
            ++p;
        } else {
            out += *p;
        }
    }
    // The limit applies to the finished sentence, so long names can push its end out of the text.
    // The number prefix that BuildText8 adds is not counted.
    if (out.size() > kMaxErrorText) {
        out.resize(kMaxErrorText);
    }
    return out;
}

namespace {

// Returns a copy of the block in which the nine context strings are limited to kMaxShortString
// bytes. The code, the operating-system error, the line and the column pass through unchanged, and
// the caller's block is not touched.
TErrorBlock CutBlock(const TErrorBlock& block) {
    TErrorBlock b = block;
    TErrorContext& c = b.Context;
    // The list holds pointers so that the loop changes the strings inside the copy. A string field
    // added to TErrorContext has to be added here too, or it will keep its full length.
    for (std::string* s : {&c.Server, &c.User, &c.Database, &c.Table, &c.Field, &c.Index,
                           &c.Message, &c.Procedure, &c.Event}) {
        *s = CutShort(std::move(*s));
    }
    return b;
}

// Puts the code number in front of the message, so even an unknown code can be identified. Code
// 8709 with Table orders gives: Tarn Engine Error # 8709 No current record in the table 'orders'.
std::string BuildText8(const TErrorBlock& block) {
    return "Tarn Engine Error # " + std::to_string(block.Code) + " " + FormatErrorText(block);
}

}  // namespace

// The base class starts with an empty message because the real one depends on members that do not
// exist yet at that point. FText8 is built from FBlock, and members are initialised in the order
// of their declaration, so FBlock has to be declared before FText8.
ETarnEngineError::ETarnEngineError(const TErrorBlock& block)
    : platform::EDatabaseError(std::u16string()),
      FBlock(CutBlock(block)),
      FText8(BuildText8(FBlock)) {
    // Both forms of the message come from the same 8-bit text, so they cannot differ in number or
    // fields. The conversion reads that text as kTarnCodePage, which means the context strings
    // have to be in that code page as well.
    SetMessage(platform::text::CodePageToUtf16(FText8, kTarnCodePage,
                                               platform::text::ConversionMode::Replacing));
}

// Does not return to its caller: control leaves by the exception, which holds its own copy of the
// block, so the caller's block may go out of scope during unwinding.
void RaiseEngineException(const TErrorBlock& block) {
    throw ETarnEngineError(block);
}

// Reduces an exception to an error code, for callers that report numbers. It is noexcept, so it
// can be used inside a handler without starting a second exception.
TErrorCode ExceptionErrorCode(const std::exception& e) noexcept {
    // The pointer form of dynamic_cast yields nullptr on a mismatch, where the reference form
    // would throw std::bad_cast. It also accepts classes derived from ETarnEngineError.
    if (const auto* te = dynamic_cast<const ETarnEngineError*>(&e)) {
        return te->ErrorCode();
    }
    // Other exceptions, std::bad_alloc for example, all become 11047, so their own text is lost
    // unless the caller reads it from the exception.
    return TARN_OSUNKNOWN;
}

}  // namespace tarn
