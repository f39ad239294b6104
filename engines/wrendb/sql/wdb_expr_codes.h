#pragma once
// The numbering that the SQL parser, validator, builder, evaluator and executors share: node
// kinds of `TWDBExprToken`, operator and predicate codes, list tags, set-operation codes, join
// types, built-in function ids, statement and SQL/PSM statement ids, object kinds and the
// parse-context flags. The values are stored in parse trees that every stage reads, so they are
// fixed numbers; never renumber them.

#include <cstdint>

#include "engines/wrendb/foundation/wdb_data_type.h"

namespace wrendb {

// Node kinds (`TWDBExprToken::Kind`).
namespace tk {
constexpr uint8_t UnresolvedName = 0;
constexpr uint8_t ArrayDeclaration = 1;
constexpr uint8_t ArrayReference = 2;
constexpr uint8_t ArrayElement = 3;
constexpr uint8_t Grantee = 4;
constexpr uint8_t BackupName = 5;
constexpr uint8_t BinaryOperator = 6;
constexpr uint8_t Block = 7;
constexpr uint8_t StatementList = 8;
constexpr uint8_t List = 9;
constexpr uint8_t CollationName = 11;
constexpr uint8_t ColumnName = 12;
constexpr uint8_t ColumnReference = 13;
constexpr uint8_t Constant = 14;
constexpr uint8_t Constraint = 15;
constexpr uint8_t PSMStatement = 16;
constexpr uint8_t CursorDeclaration = 17;
constexpr uint8_t CursorName = 18;
constexpr uint8_t DatabaseName = 19;
constexpr uint8_t DataType = 20;
constexpr uint8_t DynamicParameterDeclaration = 21;
constexpr uint8_t DynamicParameter = 22;
constexpr uint8_t Statement = 23;
constexpr uint8_t Predicate = 24;
constexpr uint8_t FileName = 25;
constexpr uint8_t FunctionCall = 26;
constexpr uint8_t FunctionName = 27;
constexpr uint8_t IndexName = 28;
constexpr uint8_t JobName = 29;
constexpr uint8_t Join = 30;
constexpr uint8_t OuterColumnReference = 31;
constexpr uint8_t MigratorName = 32;
constexpr uint8_t ModuleName = 33;
constexpr uint8_t RoutineParameter = 34;
constexpr uint8_t ParameterReference = 35;
constexpr uint8_t PrivilegeName = 36;
constexpr uint8_t ProcedureName = 37;
constexpr uint8_t ProcedureCall = 38;
constexpr uint8_t Query = 39;
constexpr uint8_t RoleName = 40;
constexpr uint8_t RowColumnReference = 41;
constexpr uint8_t RowValue = 42;
constexpr uint8_t RowIdentifier = 43;
constexpr uint8_t Script = 44;
constexpr uint8_t SelectColumn = 45;
constexpr uint8_t SelectColumnReference = 46;
constexpr uint8_t CursorStatementName = 47;
constexpr uint8_t StatementName = 48;
constexpr uint8_t StoreName = 49;
constexpr uint8_t TableName = 50;
constexpr uint8_t TableReference = 51;
constexpr uint8_t TextFilterName = 52;
constexpr uint8_t TriggerName = 53;
constexpr uint8_t UnaryOperator = 54;
constexpr uint8_t UpdatesName = 55;
constexpr uint8_t UserName = 56;
constexpr uint8_t VariableName = 57;
constexpr uint8_t VariableReference = 58;
constexpr uint8_t ViewName = 59;
constexpr uint8_t WordGeneratorName = 60;
}  // namespace tk

// Operator codes (`SubKind` of binary and unary operator nodes).
namespace op {
constexpr uint16_t Add = 1;  // also string concatenation "||"
constexpr uint16_t And = 2;
constexpr uint16_t Divide = 3;
constexpr uint16_t Equal = 4;
constexpr uint16_t GreaterOrEqual = 5;
constexpr uint16_t Greater = 6;
constexpr uint16_t LessOrEqual = 7;
constexpr uint16_t Less = 8;
constexpr uint16_t Mod = 9;
constexpr uint16_t Multiply = 10;
constexpr uint16_t NotEqual = 11;
constexpr uint16_t Negate = 12;
constexpr uint16_t Not = 13;
constexpr uint16_t Or = 14;
constexpr uint16_t Subtract = 15;
constexpr uint16_t IntervalSubtract = 16;  // (d1 - d2) qualifier
}  // namespace op

// Predicate codes (`SubKind` of predicate nodes).
namespace pr {
constexpr uint16_t Between = 110;
constexpr uint16_t Contains = 111;
constexpr uint16_t ContainsAny = 112;
constexpr uint16_t In = 113;
constexpr uint16_t IsNotNull = 114;
constexpr uint16_t IsNull = 115;
constexpr uint16_t Like = 116;
constexpr uint16_t NotBetween = 117;
constexpr uint16_t DoesNotContain = 118;
constexpr uint16_t DoesNotContainAny = 119;
constexpr uint16_t NotIn = 120;
constexpr uint16_t NotLike = 121;
}  // namespace pr

// List tags (`SubKind` of list nodes), set-operation codes and join types.
namespace lt {
constexpr uint16_t Plain = 0;
constexpr uint16_t SelectList = 122;
constexpr uint16_t Ascending = 123;
constexpr uint16_t Collate = 124;
constexpr uint16_t CorrelatedQuery = 125;  // `SubKind` of a query node
constexpr uint16_t CommaJoin = 126;
constexpr uint16_t DerivedTable = 127;  // `SubKind` of a table reference
constexpr uint16_t Descending = 128;
constexpr uint16_t SelectListDistinct = 129;
constexpr uint16_t Except = 130;
constexpr uint16_t ExceptAll = 131;
constexpr uint16_t InnerJoin = 132;
constexpr uint16_t Intersect = 133;
constexpr uint16_t IntersectAll = 134;
constexpr uint16_t JoinOptimizeCosts = 135;
constexpr uint16_t LeftOuterJoin = 136;
constexpr uint16_t NoJoinOptimize = 137;
constexpr uint16_t Range = 138;
constexpr uint16_t RightOuterJoin = 139;
constexpr uint16_t Union = 140;
constexpr uint16_t UnionAll = 141;
constexpr uint16_t NestedQuery = 142;  // `SubKind` of a query node
constexpr uint16_t CaseElse = 156;     // `SubKind` of the generated TRUE condition of a CASE
}  // namespace lt

// Routine parameter modes (`SubKind` of routine parameter and dynamic parameter declarations).
namespace pm {
constexpr uint16_t In = 169;
constexpr uint16_t InOut = 170;
constexpr uint16_t BeginEndBlock = 172;  // `SubKind` of a BEGIN ... END block
constexpr uint16_t Out = 173;
constexpr uint16_t Result = 177;
}  // namespace pm

// Built-in function ids (`SubKind` of function calls).
namespace fn {
constexpr uint16_t Aborted = 17, Abs = 18, Acos = 19, Asin = 20, Atan = 21, Atan2 = 22, Avg = 23,
                   Bof = 24, Cardinality = 25, CaseConditions = 26, CaseResults = 27, Cast = 28,
                   Ceiling = 29, Coalesce = 30, ColumnCount = 31, ColumnName = 32, Concat = 33,
                   Cos = 34, Cot = 35, Count = 36, CurrentComputer = 37, CurrentDatabase = 38,
                   CurrentDate = 39, CurrentGuid = 40, CurrentTime = 41, CurrentTimestamp = 42,
                   CurrentUser = 43, CurrentVersion = 44, Degrees = 45, Eof = 46, ErrorCode = 47,
                   ErrorMsg = 48, Exists = 49, Exp = 50, Extract = 51, ExtractDay = 52,
                   ExtractDayOfWeek = 53, ExtractDayOfYear = 54, ExtractHour = 55,
                   ExtractMinute = 56, ExtractMonth = 57, ExtractMSecond = 58, ExtractSecond = 59,
                   ExtractWeek = 60, ExtractYear = 61, Floor = 62, Case = 63, IfNull = 64, If = 65,
                   InTransaction = 66, LastIdentity = 67, Left = 68, Length = 69, List = 70,
                   LoadingUpdates = 71, Log = 72, Log10 = 73, Lower = 74, Max = 75, Min = 76,
                   NullIf = 77, Occurs = 78, Operation = 79, Pi = 80, Position = 81, Power = 82,
                   QuotedStr = 83, Radians = 84, Rand = 85, Repeat = 86, Replace = 87, Right = 88,
                   Round = 89, RowCount = 90, RowsAffected = 91, RunSum = 92, Sensitive = 93,
                   Sign = 94, Sin = 95, Sqrt = 96, StdDev = 97, StmtResult = 98, Substring = 99,
                   Sum = 100, SumSquare = 101, Tan = 102, Trim = 103, TrimBoth = 104,
                   TrimLeading = 105, TrimTrailing = 106, Truncate = 107, UserFunction = 108,
                   Upper = 109;
constexpr uint16_t kFirst = 17;
constexpr uint16_t kLast = 109;
}  // namespace fn

// Statement ids (`SubKind` of SQL statement nodes).
namespace st {
constexpr uint16_t Alter = 215, Backup = 216, SetBackupsStore = 217, Compare = 218, CopyFile = 219,
                   Create = 220, Delete = 221, DeleteFile = 222, Disable = 223, Disconnect = 224,
                   Drop = 225, EmptyTable = 226, Enable = 227, Export = 228, SetFilesStore = 229,
                   Grant = 230, GrantPrivileges = 231, GrantRoles = 232, Import = 233,
                   SetInformationCollate = 234, Insert = 235, LoadUpdates = 236, Migrate = 237,
                   Optimize = 238, Publish = 239, Remove = 240, Rename = 241, RenameFile = 242,
                   Repair = 243, Reset = 244, Restore = 245, Revoke = 246, RevokePrivileges = 247,
                   RevokeRoles = 248, SaveUpdates = 249, Select = 250, Set = 251, SetMigrator = 252,
                   Unpublish = 253, Update = 254, SetUpdatesStore = 255, Verify = 256;
constexpr uint16_t kFirst = 215;
constexpr uint16_t kLast = 256;
}  // namespace st

// SQL/PSM statement ids (`SubKind` of PSM statement nodes).
namespace psm {
constexpr uint16_t Abort = 182, Call = 183, Case = 184, Close = 185, Commit = 186, Declare = 187,
                   Delete = 188, Execute = 189, ExecuteImmediate = 190, Fetch = 191, If = 193,
                   Insert = 194, Iterate = 195, Leave = 196, Loop = 197, Open = 198, Prepare = 199,
                   Raise = 200, Refresh = 201, Repeat = 202, Retry = 203, Return = 204,
                   Rollback = 205, Set = 206, SetLogMessage = 207, SetProgress = 208,
                   SetStatusMessage = 209, StartTransaction = 210, Unprepare = 211, Update = 212,
                   Use = 213, While = 214;
constexpr uint16_t kFirst = 182;
constexpr uint16_t kLast = 214;
}  // namespace psm

// Object kinds (`Options` of CREATE, ALTER, DROP, RENAME, ENABLE, DISABLE and RESET nodes).
namespace ok {
constexpr int32_t Database = 1, Function = 2, Index = 3, Job = 4, Store = 5, Migrator = 6,
                  Procedure = 7, Role = 8, Table = 9, TextFilter = 10, TextIndex = 11, Trigger = 12,
                  User = 13, View = 14, WordGenerator = 15, Module = 16,
                  ServerSessionStatistics = 17;
}  // namespace ok

// Lexer token kinds (`TWDBExprParser::TokenKind`); any other value is a single character.
namespace lx {
constexpr uint16_t EndOfText = 0;
constexpr uint16_t Word = 1;
constexpr uint16_t String = 3;
constexpr uint16_t QuotedIdentifier = 4;
constexpr uint16_t CharCode = 5;
constexpr uint16_t Integer = 6;
constexpr uint16_t Number = 7;
constexpr uint16_t Bytes = 8;
}  // namespace lx

// Parse-context flags: every grammar routine takes a set of these and passes it down.
namespace pf {
constexpr uint32_t AllowAggregates = 0x1;
constexpr uint32_t AllowWildcard = 0x2;
constexpr uint32_t AllowDynamicParameters = 0x4;
constexpr uint32_t AllowOutputParameters = 0x8;
constexpr uint32_t NoParameterList = 0x10;
constexpr uint32_t InSelectList = 0x20;
constexpr uint32_t AllowQueryExpression = 0x40;
constexpr uint32_t AllowDatabaseOperations = 0x80;
constexpr uint32_t AllowExceptionHandling = 0x100;
constexpr uint32_t AllowDatabaseQualifier = 0x200;
constexpr uint32_t AllowSchemaQualifier = 0x400;
constexpr uint32_t AllowTableQualifier = 0x800;
constexpr uint32_t AllowResultCursors = 0x1000;
constexpr uint32_t RequireColumnList = 0x2000;
constexpr uint32_t NoColumnList = 0x4000;
constexpr uint32_t AllowSortDirection = 0x8000;
constexpr uint32_t AllowDeclarations = 0x10000;
constexpr uint32_t RequireTerminator = 0x20000;
constexpr uint32_t AllowReturn = 0x40000;
constexpr uint32_t NoUserFunctions = 0x80000;
constexpr uint32_t SetOperand = 0x100000;
constexpr uint32_t RequireBegin = 0x200000;
constexpr uint32_t NoCollate = 0x400000;
constexpr uint32_t AllowContains = 0x800000;
constexpr uint32_t RequireEndOfText = 0x1000000;
constexpr uint32_t AllowRetry = 0x2000000;
constexpr uint32_t AllowInto = 0x4000000;
constexpr uint32_t NotNullFollows = 0x8000000;
constexpr uint32_t NoRange = 0x10000000;
constexpr uint32_t AllowRowValues = 0x20000000;
constexpr uint32_t ForceRowValue = 0x40000000;
constexpr uint32_t BareNamesAsStrings = 0x80000000;

// The contexts of the callers.
constexpr uint32_t kFilterExpression = AllowContains;
constexpr uint32_t kCatalogExpression = AllowTableQualifier | AllowSchemaQualifier;
constexpr uint32_t kComputedColumnExpression = NoUserFunctions;
constexpr uint32_t kViewQuery = AllowTableQualifier | AllowSchemaQualifier | AllowQueryExpression;
constexpr uint32_t kCatalogStatement =
    AllowQueryExpression | AllowSchemaQualifier | AllowTableQualifier;
constexpr uint32_t kDatabaseStatement =
    kCatalogStatement | AllowDatabaseQualifier | AllowDynamicParameters | AllowInto;
}  // namespace pf

// The stored code of a data type, as nodes carry it.
constexpr int32_t TypeCode(TWDBDataType type) {
    return static_cast<int32_t>(type);
}

}  // namespace wrendb
