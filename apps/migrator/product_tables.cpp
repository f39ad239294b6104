/*
 * Keeps the product's table names in three constant arrays and hands them out as read-only views.
 * ProductTables, ConvertedTables and NewDatabaseTables each return a span over a whole array,
 * while FindProductTable searches the first array only, ignoring the case of ASCII letters.
 * Nothing is copied or built at run time, so spans and entry pointers stay valid until the program
 * ends and callers must not free them.
 */
#include "apps/migrator/product_tables.h"

#include <algorithm>
#include <array>

namespace qvn {

namespace {

// Each row gives name, contents, minor version, description and, where present, the Optional flag.
// A row without the fifth value takes the default false: FUEL is required, FUELTANK with its true
// may be absent. An empty description occurs in the four image tables and RBFOLDER, so code using
// that text must cope with it. Underscores have no fixed place in the order (PART_IMAGES follows
// PARTSASC, yet TIRE_CFG precedes TIREHIST), so a binary search by character code could miss
// entries.
constexpr TProductTable kTables[] = {
    {u"ACCIDENT", u"accident records of equipment", 1, u"ACCIDENT Table"},
    {u"ACCIDENT_IMAGES", u"pictures of accident records", 1, u""},
    {u"ATTACHMENTS", u"documents attached to equipment or work orders", 0,
     u"Document Attachments Table"},
    {u"CONFIG", u"the one row of settings and key counters", 1, u"Config Table"},
    {u"CONTACTS", u"e-mail recipients per equipment", 0, u"Object Email Contacts"},
    {u"CUSTLBLS", u"captions of custom labels", 1, u"Custom Labels Table"},
    {u"CUSTOMERS", u"customers", 0, u"Customers Table"},
    {u"EMAIL_LOG", u"one row per recipient of a sent maintenance notice", 0, u"Email Log"},
    {u"EMPLOYEEC", u"certifications and licences of employees", 0,
     u"Employee Certifications Table"},
    {u"EMPLOYEES", u"employees", 1, u"Employee Table"},
    {u"EMPLOYEE_IMAGES", u"pictures of employees", 1, u""},
    {u"FLUIDS", u"fluids", 0, u"Fluids Table"},
    {u"FUEL", u"fuel log per equipment", 1, u"Fuel Table"},
    {u"FUELREC", u"fuel receipts", 0, u"Fuel Receipts"},
    {u"FUELTANK", u"fuel tanks", 0, u"Fuel Tank Table", true},
    {u"HISTORY", u"work orders", 0, u"History Table"},
    {u"INVOICES", u"invoices", 1, u"Invoices Table"},
    {u"INV_D", u"invoice lines", 0, u"Invoice Details"},
    {u"LABORASC", u"labour linked to maintenance tasks", 0, u"Labor Association Table"},
    {u"LABRHIST", u"labour history", 0, u"Labor History Table"},
    {u"LISTS", u"pick-list values", 1, u"Lists Table"},
    {u"LISTTYPE", u"kinds of pick lists", 3, u"ListType Table"},
    {u"LOCAL", u"tree of locations and departments", 0, u"Local Table"},
    {u"METER_LOG", u"meter readings", 1, u"Meter Log Table"},
    {u"MISC_EXP", u"miscellaneous expirations", 0, u"Misc Expirations Table"},
    {u"MTCDATA", u"maintenance tasks, repair requests and expirations per equipment", 1,
     u"Maintenance Data Table"},
    {u"OBJECTS", u"equipment", 2, u"Objects Table"},
    {u"OBJECTS2", u"second half of the equipment record", 1, u"Objects Table 2"},
    {u"OBJECT_IMAGES", u"pictures of equipment", 1, u""},
    {u"ODOMETER", u"meter replacements", 0, u"Odometer Table"},
    {u"PARTHIST", u"part usage history", 0, u"Part History Table"},
    {u"PARTS", u"parts", 0, u"Parts Data"},
    {u"PARTSASC", u"parts linked to maintenance tasks", 0, u"Parts Association Table"},
    {u"PART_IMAGES", u"pictures of parts", 1, u""},
    {u"PAYMENTS", u"payments", 0, u"Payments Table"},
    {u"PMHIST", u"maintenance history", 1, u"PM History"},
    {u"PO", u"purchase orders", 0, u"Purchase Orders Table"},
    {u"PO_D", u"purchase order lines", 1, u"Purchase Order Detail"},
    {u"POSHIP", u"ship-to addresses of purchase orders", 0, u"Purchase Orders Shipping Table"},
    {u"RBDEPT", u"department list for reports", 0, u"RBDEPT Table", true},
    {u"RBFIELD", u"field dictionary of the report designer", 3, u"RBFIELD Table"},
    {u"RBFOLDER", u"folders of the report designer", 0, u""},
    {u"RBITEM", u"items and templates of the report designer", 15, u"RBITEM Table"},
    {u"RBJOIN", u"joins of the report designer", 0, u"RBJOIN Table"},
    {u"RBLOC", u"location list for reports", 0, u"RBLOC Table", true},
    {u"RBTABLE", u"tables of the report designer", 0, u"RBTABLE Table"},
    {u"RECEIPTS", u"part receipts and issues", 1, u"Receipts"},
    {u"RPRLIST", u"kinds of repairs", 0, u"Repair List Table"},
    {u"SCHDATA", u"tasks of maintenance schedules", 1, u"Schedule Data Table"},
    {u"SCHEDULES", u"maintenance schedules", 3, u"Schedules Table"},
    {u"SECAPPVERACCESS", u"security: access per application version and component", 0,
     u"Security - Application Version Access"},
    {u"SECCOMPS", u"security: components", 5, u"Security - Components"},
    {u"SECFORMS", u"security: forms", 0, u"Security - Forms"},
    {u"SECLOGHIST", u"security: login history", 0, u"Security - Login History", true},
    {u"SECPROFACCESS", u"security: access per profile", 0, u"Security - Profile Access", true},
    {u"SECPROFILES", u"security: profiles", 0, u"Security - Profiles"},
    {u"SECUSERACCESS", u"security: access per user", 0, u"Security - User Access", true},
    {u"SECUSERS", u"security: users", 0, u"Security - Users", true},
    {u"TAX", u"taxes", 0, u"Tax table", true},
    {u"TIRE_CFG", u"tyre configuration per axle", 1, u"Tire Configuration"},
    {u"TIREHIST", u"tyre history", 1, u"Tire History Table"},
    {u"TIREINV", u"tyre inventory", 0, u"Tire Inventory Table", true},
    {u"TRIPLOG", u"trips", 0, u"Trip Log Table", true},
    {u"VENDOR", u"vendors, insurers, lease companies and dealers", 0, u"Vendor Table"},
    {u"WAREHOUSE", u"stock of a part per warehouse location", 1, u"Warehouse Table"},
    {u"WARR", u"warranties", 0, u"Warranty Table", true},
};

// None of these names appears in kTables, so FindProductTable returns nullptr for them; code that
// meets an old table has to check this list separately.
constexpr std::u16string_view kConverted[] = {
    u"EXTHIST",      u"IMAGES",      u"IMAGES_DEFAULT",  u"REPAIRS",
    u"REPORTS",      u"RPRHIST",     u"UCS_APP_INFO",    u"UCS_AUDIT",
    u"UCS_COMPS",    u"UCS_FORMS",   u"UCS_LOGIN_TRACE", u"UCS_PACCESS",
    u"UCS_PROFILES", u"UCS_UACCESS", u"UCS_USERINFO",    u"UCS_USERS",
};

// The order matches TNewTableId in new_tables.h, from SecLog to Icons, so keep the two in step
// when adding a table. Associations is the one name in mixed case, which means an exact comparison
// with an upper-case name fails on it.
constexpr std::u16string_view kNewOnly[] = {
    u"SECLOG",          u"Associations", u"JOBSITES",       u"PART_REF",
    u"PART_SUB",        u"TRIP_EXPENSE", u"INSPECT_IMAGES", u"INSPECT_HIST",
    u"INSPECT_DETAILS", u"EXP_SCHED",    u"ICONS",
};

// Folds only a to z, independent of locale: for u'f' the offset from u'a' is 5, which gives u'F'.
// Digits, underscores and accented letters come back unchanged. The cast is needed because the
// arithmetic is done in a wider integer type.
char16_t Upper(char16_t c) {
    return c >= u'a' && c <= u'z' ? char16_t(c - u'a' + u'A') : c;
}

}  // namespace

// The span takes its length from the array, so a row added to kTables shows up here and in the
// search without a count to update.
std::span<const TProductTable> ProductTables() {
    return kTables;
}

const TProductTable* FindProductTable(std::u16string_view name) {
    for (const TProductTable& table : kTables) {
        // Ranges of different length are never equal, so "fuel" finds FUEL but not FUELREC or
        // FUELTANK, and an empty name matches nothing. Both sides are folded, so a row need not be
        // in upper case to be found. Blanks count as characters; nothing is trimmed.
        if (std::ranges::equal(table.Name, name,
                               [](char16_t a, char16_t b) { return Upper(a) == Upper(b); })) {
            return &table;
        }
    }
    // An unknown name is an ordinary result and raises no exception; callers must test the pointer
    // before reading the entry.
    return nullptr;
}

std::span<const std::u16string_view> ConvertedTables() {
    return kConverted;
}

std::span<const std::u16string_view> NewDatabaseTables() {
    return kNewOnly;
}

}  // namespace qvn
