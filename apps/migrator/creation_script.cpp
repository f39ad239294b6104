/*
 * Turns a fixed set of table descriptions into one SQL text in two stages. ScriptTables holds the
 * descriptions, built once on first use, and BuildNewTablesScript renders each table as a CREATE
 * TABLE statement followed directly by its CREATE INDEX statements. That text still carries "*"
 * where the data folder belongs, so it has to go through ScriptForFolder before its table names
 * point at real files. The descriptions hold string views, not strings, so whatever they view must
 * live as long as the program; literals do, and the generated names are kept in a static for this
 * reason.
 */
#include "apps/migrator/creation_script.h"

namespace qvn {

namespace {

// Puts the name between double quotes without escaping anything, so a name must not itself contain
// a double quote. Spaces, semicolons and words such as Date or Desc are fine once quoted.
std::u16string Quoted(std::u16string_view name) {
    return u"\"" + std::u16string(name) + u"\"";
}

// The star sits inside the quotes, so the folder becomes part of the quoted name: CONTACTS gives
// "*\CONTACTS", which ScriptForFolder turns into "/data\CONTACTS" for the folder /data.
std::u16string TableRef(std::u16string_view table) {
    return u"\"*\\" + std::u16string(table) + u"\"";
}

// Serves both primary keys and index columns, and keeps the order given, which is the key order.
// ObjectID, MtcID, EmpID gives ("ObjectID","MtcID","EmpID"). An empty vector would give "()", so
// each key and index names at least one column.
std::u16string QuotedList(const std::vector<std::u16string_view>& names) {
    std::u16string text = u"(";
    for (std::size_t i = 0; i < names.size(); ++i) {
        text += (i > 0 ? u"," : u"") + Quoted(names[i]);
    }
    return text + u")";
}

// Renders one table. RBTABLE, for example, becomes CREATE TABLE IF NOT EXISTS "*\RBTABLE"
// ("TableName" VARCHAR(60),"TableAlias" VARCHAR(60),PRIMARY KEY ("TableName") COMPRESS FULL
// DESCRIPTION 'RBTABLE Table' LOCALE CODE 0 USER MAJOR VERSION 11 ). The table options belong
// inside the outer parenthesis, which closes only at the very end.
std::u16string TableStatement(const TScriptTable& table) {
    std::u16string text = u"CREATE TABLE IF NOT EXISTS " + TableRef(table.Name) + u" (";
    for (const TScriptColumn& column : table.Columns) {
        text += Quoted(column.Name) + u" " + std::u16string(column.Type);
        if (column.NotNull) {
            text += u" NOT NULL";
        }
        // The default is copied as raw SQL, so a text default has to bring its own single quotes,
        // as 'annual' does for InsPayType. NOT NULL comes before it: AccessID in SECAPPVERACCESS
        // gives "AccessID" INTEGER NOT NULL DEFAULT 3.
        if (!column.Default.empty()) {
            text += u" DEFAULT " + std::u16string(column.Default);
        }
        // The comma follows the last column too, because the PRIMARY KEY clause always comes next.
        text += u",";
    }
    text += table.PrimaryKeyNoCase ? u"NOCASE PRIMARY KEY " : u"PRIMARY KEY ";
    text += QuotedList(table.PrimaryKey);
    text += table.CompressFull ? u" COMPRESS FULL" : u" COMPRESS NONE";
    // The description goes between single quotes unescaped, so it must not contain a single quote.
    // A "*" in it would also be replaced by the folder later on.
    if (!table.Description.empty()) {
        text += u" DESCRIPTION '" + std::u16string(table.Description) + u"'";
    }
    text += u" LOCALE CODE 0 USER MAJOR VERSION 11";
    // Zero means no minor version clause at all, while RBITEM with 15 adds USER MINOR VERSION 15.
    // The number is made as narrow text and widened character by character, which is exact because
    // it holds only ASCII digits.
    if (table.MinorVersion != 0) {
        const std::string minor = std::to_string(table.MinorVersion);
        text += u" USER MINOR VERSION " + std::u16string(minor.begin(), minor.end());
    }
    return text + u" )";
}

// UNIQUE and NOCASE must come before INDEX, in that order. The index of RBJOIN has all three flags
// set and gives CREATE UNIQUE NOCASE INDEX IF NOT EXISTS "ix_TableName2TableName1" ON "*\RBJOIN"
// ("TableName2","TableName1") COMPRESS FULL.
std::u16string IndexStatement(const TScriptTable& table, const TScriptIndex& index) {
    std::u16string text = u"CREATE ";
    if (index.Unique) {
        text += u"UNIQUE ";
    }
    if (index.NoCase) {
        text += u"NOCASE ";
    }
    text += u"INDEX IF NOT EXISTS " + Quoted(index.Name) + u" ON " + TableRef(table.Name) + u" " +
            QuotedList(index.Columns);
    // Unlike a table, which states COMPRESS NONE, an index without compression gets no clause.
    if (index.CompressFull) {
        text += u" COMPRESS FULL";
    }
    return text;
}

// The four picture tables share one layout.
TScriptTable ImageTable(std::u16string_view name) {
    // Values are matched to the members of TScriptTable by position: no description, minor version
    // 1, no compression, key ImageID, key case-sensitive, then columns and indexes. The name is
    // stored as a view, so callers must pass a literal or other text that outlives the table list.
    return {name,
            u"",
            1,
            false,
            {u"ImageID"},
            false,
            {{u"ImageID", u"AUTOINC"},
             {u"SourceID", u"INTEGER"},
             {u"DefaultImage", u"BOOLEAN", false, u"False"},
             {u"Description", u"MEMO"},
             {u"Image", u"BLOB"}},
            {{u"ImageID", {u"ImageID"}}, {u"SourceID", {u"SourceID"}, false, true}}};
}

// Builds 54 columns in a fixed order: ObjectID and Notes, then the 30 generated ones, then 22
// fixed ones.
std::vector<TScriptColumn> Objects2Columns() {
    // Names of the 15 label and value pairs live as long as the program: keep them in statics.
    static const std::vector<std::u16string> pairNames = [] {
        // The loop yields CustLbl16, CustVal16, CustLbl17 and so on up to CustVal30. The views are
        // taken only after this vector is complete; adding a name later could move the strings and
        // leave earlier views dangling.
        std::vector<std::u16string> names;
        for (int i = 16; i <= 30; ++i) {
            const std::string n = std::to_string(i);
            names.push_back(u"CustLbl" + std::u16string(n.begin(), n.end()));
            names.push_back(u"CustVal" + std::u16string(n.begin(), n.end()));
        }
        return names;
    }();
    std::vector<TScriptColumn> columns = {{u"ObjectID", u"INTEGER"}, {u"Notes", u"MEMO"}};
    // The reference matters: a copy of the name would die at the end of each pass, and the column
    // keeps only a view of it.
    for (const std::u16string& name : pairNames) {
        columns.push_back({name, u"VARCHAR(30)"});
    }
    const std::vector<TScriptColumn> rest = {
        {u"DName", u"INTEGER", false, u"0"},
        {u"PurchNotes", u"VARCHAR(250)"},
        {u"LName", u"INTEGER", false, u"0"},
        {u"LAcctNo", u"VARCHAR(20)"},
        {u"LStartDate", u"DATE"},
        {u"LEndDate", u"DATE"},
        {u"LPayment", u"MONEY"},
        {u"LRes", u"MONEY"},
        {u"LNotes", u"VARCHAR(250)"},
        {u"InsCo", u"INTEGER", false, u"0"},
        {u"InsPolicyNo", u"VARCHAR(25)"},
        {u"InsNotes", u"VARCHAR(250)"},
        {u"InsCovBegin", u"DATE"},
        {u"InsCovEnd", u"DATE"},
        {u"InsPayment", u"MONEY", false, u"0"},
        {u"InsPayType", u"VARCHAR(10)", false, u"'annual'"},
        {u"InsDeduct", u"MONEY", false, u"0"},
        {u"LicNotes", u"VARCHAR(250)"},
        {u"TransferDate", u"DATE"},
        {u"DateSold", u"DATE"},
        {u"SoldTo", u"VARCHAR(20)"},
        {u"Comments", u"VARCHAR(50)"},
    };
    columns.insert(columns.end(), rest.begin(), rest.end());
    return columns;
}

// Entries are filled by position, so inserting or reordering members in TScriptTable,
// TScriptColumn or TScriptIndex shifts the values in every entry. In an index the flags after the
// columns are unique, no-case and full compression: false, true means not unique but
// case-insensitive. Flags left out are false.
std::vector<TScriptTable> MakeScriptTables() {
    std::vector<TScriptTable> tables;
    tables.push_back(ImageTable(u"ACCIDENT_IMAGES"));
    tables.push_back({u"ATTACHMENTS",
                      u"Document Attachments Table",
                      0,
                      false,
                      {u"DocID"},
                      false,
                      {{u"DocID", u"AUTOINC"},
                       {u"HistoryID", u"INTEGER"},
                       {u"ObjectID", u"INTEGER"},
                       {u"Path", u"VARCHAR(250)"},
                       {u"Description", u"VARCHAR(250)"}},
                      {}});
    tables.push_back({u"CONTACTS",
                      u"Object Email Contacts",
                      0,
                      false,
                      {u"EmailID"},
                      false,
                      {{u"EmailID", u"AUTOINC"},
                       {u"ObjectID", u"INTEGER"},
                       {u"Recipient", u"VARCHAR(40)"},
                       {u"Email", u"VARCHAR(40)"},
                       {u"NotifyMaintenance", u"BOOLEAN", false, u"True"},
                       {u"NotifyExpirations", u"BOOLEAN", false, u"True"},
                       {u"NotifyWO", u"BOOLEAN", false, u"True"}},
                      {{u"EmailID", {u"EmailID"}}}});
    tables.push_back({u"EMAIL_LOG",
                      u"Email Log",
                      0,
                      false,
                      {u"Log_ID"},
                      false,
                      {{u"Log_ID", u"AUTOINC"},
                       {u"Date", u"DATE"},
                       {u"Subject", u"VARCHAR(60)"},
                       {u"Recipient", u"VARCHAR(40)"},
                       {u"Email", u"VARCHAR(40)"},
                       {u"Body", u"MEMO"},
                       {u"LocID", u"INTEGER"}},
                      {{u"Log_ID", {u"Log_ID"}}}});
    tables.push_back(ImageTable(u"EMPLOYEE_IMAGES"));
    // RecID is an ordinary autoincrement column here. The key is RecordID, which is not in the
    // column list, so the statement names it only in its PRIMARY KEY clause; LABORASC, LISTTYPE
    // and TIRE_CFG do the same.
    tables.push_back({u"FUELREC",
                      u"Fuel Receipts",
                      0,
                      false,
                      {u"RecordID"},
                      false,
                      {{u"RecID", u"AUTOINC"},
                       {u"TankID", u"INTEGER"},
                       {u"VendorID", u"INTEGER"},
                       {u"Date", u"DATE"},
                       {u"UnitCost", u"MONEY"},
                       {u"PONo", u"VARCHAR(15)"},
                       {u"Comments", u"VARCHAR(250)"},
                       {u"Qty", u"FLOAT"}},
                      {}});
    tables.push_back({u"INV_D",
                      u"Invoice Details",
                      0,
                      false,
                      {u"InvD_ID"},
                      false,
                      {{u"InvD_ID", u"AUTOINC"},
                       {u"InvID", u"INTEGER"},
                       {u"PartID", u"INTEGER", false, u"0"},
                       {u"WarehouseID", u"INTEGER", false, u"0"},
                       {u"RecID", u"INTEGER", false, u"0"},
                       {u"Inv", u"BOOLEAN", false, u"False"},
                       {u"Description", u"VARCHAR(50)"},
                       {u"Qty", u"FLOAT", false, u"0"},
                       {u"UnitCost", u"MONEY", false, u"0"}},
                      {{u"Inv_DID", {u"InvD_ID"}}}});
    tables.push_back({u"LABORASC",
                      u"Labor Association Table",
                      0,
                      false,
                      {u"RecordID"},
                      false,
                      {{u"LaborAscID", u"AUTOINC"},
                       {u"ObjectID", u"INTEGER"},
                       {u"MtcID", u"INTEGER"},
                       {u"EmpID", u"INTEGER"},
                       {u"EmpName", u"VARCHAR(60)"},
                       {u"Rate", u"MONEY"},
                       {u"Hours", u"FLOAT"},
                       {u"InHouse", u"BOOLEAN", false, u"True"}},
                      {{u"ObjectID_MtcID_EmpID", {u"ObjectID", u"MtcID", u"EmpID"}, false, true}}});
    tables.push_back({u"LISTTYPE",
                      u"ListType Table",
                      3,
                      false,
                      {u"RecordID"},
                      false,
                      {{u"ID", u"AUTOINC"}, {u"ListID", u"VARCHAR(10)"}, {u"Desc", u"VARCHAR(25)"}},
                      {}});
    // ObjectID is key and plain INTEGER, not AUTOINC, so its value has to come from whoever
    // inserts the row.
    tables.push_back(
        {u"OBJECTS2", u"Objects Table 2", 1, false, {u"ObjectID"}, false, Objects2Columns(), {}});
    tables.push_back(ImageTable(u"OBJECT_IMAGES"));
    tables.push_back(ImageTable(u"PART_IMAGES"));
    // The key has two columns, so a field name may recur under different tables. FieldNameIdx is
    // not unique for the same reason.
    tables.push_back({u"RBFIELD",
                      u"RBFIELD Table",
                      3,
                      true,
                      {u"TableName", u"FieldName"},
                      false,
                      {{u"TableName", u"VARCHAR(60)"},
                       {u"FieldName", u"VARCHAR(60)"},
                       {u"FieldAlias", u"VARCHAR(60)"},
                       {u"Selectable", u"VARCHAR(1)"},
                       {u"Searchable", u"VARCHAR(1)"},
                       {u"Sortable", u"VARCHAR(1)"},
                       {u"Visible", u"BOOLEAN", false, u"True"},
                       {u"DataType", u"VARCHAR(60)"},
                       {u"AutoSearch", u"VARCHAR(1)"},
                       {u"Mandatory", u"VARCHAR(1)"},
                       {u"LookUp", u"BOOLEAN", false, u"False"},
                       {u"LookUpTable", u"VARCHAR(60)"},
                       {u"LookUpFieldAlias", u"VARCHAR(60)"},
                       {u"LookUpField", u"VARCHAR(60)"}},
                      {{u"FieldNameIdx", {u"FieldName"}}, {u"SelectIdx", {u"Selectable"}}}});
    tables.push_back(
        {u"RBFOLDER",
         u"",
         0,
         true,
         {u"FolderId"},
         false,
         {{u"FolderId", u"AUTOINC"}, {u"Name", u"VARCHAR(60)"}, {u"ParentId", u"INTEGER"}},
         {{u"ixParentId", {u"ParentId"}, false, true, true}}});
    tables.push_back(
        {u"RBITEM",
         u"RBITEM Table",
         15,
         true,
         {u"ItemId"},
         false,
         {{u"ItemId", u"AUTOINC"},
          {u"FolderId", u"INTEGER"},
          {u"Name", u"VARCHAR(60)"},
          {u"Size", u"INTEGER"},
          {u"ItemType", u"INTEGER"},
          {u"Modified", u"TIMESTAMP"},
          {u"Deleted", u"TIMESTAMP"},
          {u"Template", u"BLOB"},
          {u"Custom", u"BOOLEAN", false, u"False"}},
         {{u"ixFolderIdItemTypeName", {u"FolderId", u"ItemType", u"Name"}, false, true, true}}});
    tables.push_back(
        {u"RBJOIN",
         u"RBJOIN Table",
         0,
         true,
         {u"TableName1", u"TableName2"},
         false,
         {{u"TableName1", u"VARCHAR(60)"},
          {u"TableName2", u"VARCHAR(60)"},
          {u"JoinType", u"VARCHAR(20)"},
          {u"FieldNames1", u"VARCHAR(250)"},
          {u"FieldNames2", u"VARCHAR(250)"},
          {u"Operators", u"VARCHAR(60)"},
          {u"LinkFilter", u"VARCHAR(60)"}},
         {{u"ix_TableName2TableName1", {u"TableName2", u"TableName1"}, true, true, true}}});
    tables.push_back({u"RBTABLE",
                      u"RBTABLE Table",
                      0,
                      true,
                      {u"TableName"},
                      false,
                      {{u"TableName", u"VARCHAR(60)"}, {u"TableAlias", u"VARCHAR(60)"}},
                      {}});
    // The true after the key columns makes the primary key case-insensitive, which is written as
    // NOCASE PRIMARY KEY; SECCOMPS and SECFORMS set it too.
    tables.push_back({u"SECAPPVERACCESS",
                      u"Security - Application Version Access",
                      0,
                      false,
                      {u"AppVerID", u"CompID"},
                      true,
                      {{u"AppVerID", u"INTEGER", true},
                       {u"CompID", u"INTEGER", true},
                       {u"AccessID", u"INTEGER", true, u"3"}},
                      {{u"AppVerID", {u"AppVerID"}, false, true},
                       {u"CompID", {u"CompID"}, false, true},
                       {u"AccessID", {u"AccessID"}, false, true}}});
    tables.push_back({u"SECCOMPS",
                      u"Security - Components",
                      5,
                      false,
                      {u"CompID"},
                      true,
                      {{u"CompID", u"AUTOINC", true},
                       {u"FormID", u"INTEGER", true},
                       {u"Name", u"VARCHAR(30)", true},
                       {u"Caption", u"VARCHAR(255)"}},
                      {{u"FormIDIdx", {u"FormID"}, false, true}}});
    tables.push_back(
        {u"SECFORMS",
         u"Security - Forms",
         0,
         false,
         {u"FormID"},
         true,
         {{u"FormID", u"AUTOINC"}, {u"Name", u"VARCHAR(30)", true}, {u"Caption", u"VARCHAR(255)"}},
         {{u"NameIdx", {u"Name"}}, {u"CaptionIdx", {u"Caption"}}}});
    tables.push_back({u"TIRE_CFG",
                      u"Tire Configuration",
                      1,
                      false,
                      {u"RecordID"},
                      false,
                      {{u"ObjectID", u"INTEGER"},
                       {u"Axle", u"INTEGER"},
                       {u"Type", u"VARCHAR(40)"},
                       {u"Duals", u"BOOLEAN"}},
                      {{u"ObjectID_Axle", {u"ObjectID", u"Axle"}}}});
    tables.push_back({u"TIREHIST",
                      u"Tire History Table",
                      1,
                      false,
                      {u"TireHistID"},
                      false,
                      {{u"TireHistID", u"AUTOINC"},
                       {u"ObjectID", u"INTEGER"},
                       {u"TireID", u"INTEGER"},
                       {u"Position", u"VARCHAR(40)"},
                       {u"Axle", u"INTEGER"},
                       {u"Date", u"DATE"},
                       {u"Type", u"VARCHAR(40)"},
                       {u"Meter", u"FLOAT"},
                       {u"TreadDepth", u"INTEGER", false, u"0"},
                       {u"Pressure", u"FLOAT", false, u"0"},
                       {u"Cost", u"MONEY", false, u"0"},
                       {u"LocID", u"INTEGER"},
                       {u"CostCenter", u"INTEGER"},
                       {u"PM_HistID", u"INTEGER"},
                       {u"Comments", u"VARCHAR(250)"}},
                      {{u"TireID", {u"TireID"}}, {u"ObjectID", {u"ObjectID"}}}});
    // The first index name contains a semicolon, the character that also separates statements. It
    // is part of the name only because it stands inside double quotes, so code that splits the
    // script at semicolons must respect quoting.
    tables.push_back({u"WAREHOUSE",
                      u"Warehouse Table",
                      1,
                      false,
                      {u"WarehouseID"},
                      false,
                      {{u"WarehouseID", u"INTEGER"},
                       {u"PartID", u"INTEGER"},
                       {u"Location", u"VARCHAR(20)"},
                       {u"VendorID", u"INTEGER"},
                       {u"VendorID2", u"INTEGER"},
                       {u"Aisle", u"VARCHAR(10)"},
                       {u"Row", u"VARCHAR(10)"},
                       {u"Bin", u"VARCHAR(10)"},
                       {u"Qty", u"FLOAT", false, u"0"},
                       {u"PONo", u"VARCHAR(15)"}},
                      {{u"WarehouseID;PartID", {u"WarehouseID", u"PartID"}},
                       {u"PartID", {u"PartID"}},
                       {u"WarehouseID", {u"WarehouseID"}},
                       {u"Qty", {u"Qty"}},
                       {u"Location", {u"Location"}}}});
    return tables;
}

}  // namespace

// The list is built on the first call, and the language guarantees that concurrent first calls
// build it once. The reference stays valid until the program ends.
const std::vector<TScriptTable>& ScriptTables() {
    static const std::vector<TScriptTable> tables = MakeScriptTables();
    return tables;
}

// Each index follows its own table, since CREATE INDEX needs the table to exist. Statements are
// joined with "; " and the last one is closed with a bare ";". Nothing precedes the first table
// because the script is still empty then.
std::u16string BuildNewTablesScript() {
    std::u16string script;
    for (const TScriptTable& table : ScriptTables()) {
        script += (script.empty() ? u"" : u"; ") + TableStatement(table);
        for (const TScriptIndex& index : table.Indexes) {
            script += u"; " + IndexStatement(table, index);
        }
    }
    return script + u";";
}

// Works on any script text and replaces stars wherever they stand, inside quotes or not.
std::u16string ScriptForFolder(std::u16string_view script, std::u16string_view dataFolder) {
    std::u16string folder;
    // Doubling is done once up front, so each star receives the same prepared text: a folder a"b
    // is inserted as a""b.
    for (char16_t c : dataFolder) {
        folder += c == u'"' ? std::u16string(u"\"\"") : std::u16string(1, c);
    }
    std::u16string text;
    // The result goes into a separate string and inserted text is not scanned again, so a folder
    // name that itself contains "*" is kept as it is and cannot expand repeatedly.
    for (char16_t c : script) {
        if (c == u'*') {
            text += folder;
        } else {
            text += c;
        }
    }
    return text;
}

}  // namespace qvn
