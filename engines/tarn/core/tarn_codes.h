/*
 * Defines compile-time constants in two families, error codes and request codes, and keeps no
 * state. Both type names are aliases of uint16_t, so the compiler does not stop a request code
 * from being passed as an error code; the two families share only the value 0. An error code
 * travels in a TErrorBlock to RaiseEngineException, comes back out through ExceptionErrorCode and
 * gets its text from the table in tarn_engine_error.cpp. That table is searched by number, so a
 * new error code needs a row there at its sorted place, or it is reported as unknown.
 */
#pragma once
// The numeric vocabulary of the Tarn engine: error codes and request codes. Every Tarn subsystem
// (core, cursor, SQL, components, server) includes this header and names codes only through
// these constants. The values travel in table files, in server replies and in wire frames, so
// they never change.
//
// Error codes are grouped by kind: 8705-8711 navigation, 8961-8965 corruption, 9217-9218 I/O,
// 9477-9498 limits, 9729-9732 key and value checks, 9985-10051 definitions, 10221-10258 locks,
// 10498 rights, 10753 BLOBs, 11010-11047 operating-system failures, 11276-11308 remote access,
// 11309-11314 import, export, streams and triggers, 11949-11950 SQL, 12035-12036 versions,
// 12292 index fields, 13060 existing table, 15001-15002 compression, 15878 locale.
// Their names and message texts are in tarn_engine_error.h.

#include <cstdint>

namespace tarn {

using TErrorCode = uint16_t;

// clang-format off
constexpr TErrorCode TARN_NONE                  = 0;
// The codes from here to TARN_TABLEFULL put a single value, the table name, into their message.
// With an empty Table in the error context the sentence still comes out, but for TARN_EOF it
// reads: End of table '' unexpectedly encountered.
constexpr TErrorCode TARN_BOF                   = 8705;
constexpr TErrorCode TARN_EOF                   = 8706;
// One code covers both a changed and a deleted record, so a caller cannot tell from it which of
// the two happened. The number before it, 8707, has no row in the message table, so
// FormatErrorText answers it with the unknown-error sentence.
constexpr TErrorCode TARN_KEYORRECDELETED       = 8708;
constexpr TErrorCode TARN_NOCURRREC             = 8709;
constexpr TErrorCode TARN_RECNOTFOUND           = 8710;
constexpr TErrorCode TARN_ENDOFBLOB             = 8711;
// The four corruption codes tell which part of a table is damaged: 8961 the header, 8962 the data
// record buffers, 8963 the BLOB block buffers and 8965 the index page buffers.
constexpr TErrorCode TARN_HEADERCORRUPT         = 8961;
constexpr TErrorCode TARN_FILECORRUPT           = 8962;
constexpr TErrorCode TARN_MEMOCORRUPT           = 8963;
constexpr TErrorCode TARN_INDEXCORRUPT          = 8965;
// Read and write failures can concern a table or a backup file. Either name goes into the Table
// field of the error context, because the message has only that one placeholder.
constexpr TErrorCode TARN_READERR               = 9217;
constexpr TErrorCode TARN_WRITEERR              = 9218;
constexpr TErrorCode TARN_RECTOOBIG             = 9477;
constexpr TErrorCode TARN_TABLEFULL             = 9479;
// Takes the Database field instead of Table, since its message names the database that can hold no
// more tables. Filling in only Table would leave empty quotes in the text.
constexpr TErrorCode TARN_DATABASEFULL          = 9480;
// The name is broad, but the text attached to this code speaks of too many filters on one table,
// so raising it for some other limit would mislead the reader of the message.
constexpr TErrorCode TARN_INTERNALLIMIT         = 9482;
// Its text covers several limits at once: index page size, number of indexes and number of fields
// in an index, each either too low or too high.
constexpr TErrorCode TARN_INDEXLIMIT            = 9487;
constexpr TErrorCode TARN_FLDLIMIT              = 9492;
constexpr TErrorCode TARN_OPENBLOBLIMIT         = 9494;
constexpr TErrorCode TARN_BLOBLIMIT             = 9498;
// The message takes Index first and Table second. With Index ByName and Table orders it reads:
// Duplicate key found in the index 'ByName' of the table 'orders'.
constexpr TErrorCode TARN_KEYVIOL               = 9729;
// This code and the next two name the field before the table, so both Field and Table have to be
// set in the error context.
constexpr TErrorCode TARN_MINVALERR             = 9730;
constexpr TErrorCode TARN_MAXVALERR             = 9731;
constexpr TErrorCode TARN_REQDERR               = 9732;
// The Field text may be a name or a number. The context stores it as a string, so a field number
// such as 12 has to be converted to text before it is put there.
constexpr TErrorCode TARN_OUTOFRANGE            = 9985;
constexpr TErrorCode TARN_PRIMARYKEYREDEFINE    = 9993;
constexpr TErrorCode TARN_INVALIDBLOBOFFSET     = 9998;
constexpr TErrorCode TARN_INVALIDFLDTYPE        = 10000;
constexpr TErrorCode TARN_INVALIDVCHKSTRUCT     = 10006;
constexpr TErrorCode TARN_INDEXNAMEREQUIRED     = 10010;
// Stands for a password that was given and is wrong. The message that a password is still required
// belongs to TARN_NOTSUFFTABLERIGHTS (10498).
constexpr TErrorCode TARN_INVALIDPASSWORD       = 10015;
constexpr TErrorCode TARN_INVALIDINDEXNAME      = 10022;
// Needs three context fields, in the order Field, Index, Table; the field number is passed as
// text.
constexpr TErrorCode TARN_INVALIDIDXDESC        = 10023;
constexpr TErrorCode TARN_INVALIDKEY            = 10026;
constexpr TErrorCode TARN_INDEXEXISTS           = 10027;
constexpr TErrorCode TARN_INVALIDBLOBLEN        = 10029;
constexpr TErrorCode TARN_INVALIDBLOBHANDLE     = 10030;
constexpr TErrorCode TARN_TABLEOPEN             = 10031;
constexpr TErrorCode TARN_INVALIDFIELDNAME      = 10038;
constexpr TErrorCode TARN_NOSUCHFILTER          = 10050;
// The only error with four placeholders, filled from Table, Message, Line and Column. They use up
// the whole field list of a message row, so a fifth value would need a longer array there.
constexpr TErrorCode TARN_INVALIDFILTER         = 10051;
// The lock codes differ in what they name. The four lock-file codes 10221 to 10224 and the
// transaction pair 10229 and 10230 fill in Database, while 10225 to 10228 and the codes from 10241
// to 10258 fill in Table.
constexpr TErrorCode TARN_LOCKREADLOCK          = 10221;
constexpr TErrorCode TARN_LOCKREADUNLOCK        = 10222;
constexpr TErrorCode TARN_LOCKWRITELOCK         = 10223;
constexpr TErrorCode TARN_LOCKWRITEUNLOCK       = 10224;
constexpr TErrorCode TARN_READLOCK              = 10225;
constexpr TErrorCode TARN_READUNLOCK            = 10226;
constexpr TErrorCode TARN_WRITELOCK             = 10227;
constexpr TErrorCode TARN_WRITEUNLOCK           = 10228;
constexpr TErrorCode TARN_TRANSLOCK             = 10229;
constexpr TErrorCode TARN_TRANSUNLOCK           = 10230;
constexpr TErrorCode TARN_LOCKED                = 10241;
// One code serves for unlocking a table and unlocking a record, whereas failed locking has two:
// TARN_LOCKED (10241) for the table and TARN_RECLOCKFAILED (10258) for a record.
constexpr TErrorCode TARN_UNLOCKFAILED          = 10242;
constexpr TErrorCode TARN_NEEDEXCLACCESS        = 10253;
constexpr TErrorCode TARN_RECLOCKFAILED         = 10258;
constexpr TErrorCode TARN_NOTSUFFTABLERIGHTS    = 10498;
constexpr TErrorCode TARN_NOTABLOB              = 10753;
constexpr TErrorCode TARN_OSENOENT              = 11010;
constexpr TErrorCode TARN_OSEMFILE              = 11012;
constexpr TErrorCode TARN_OSEACCES              = 11013;
constexpr TErrorCode TARN_OSEBADF               = 11014;
// The message has no placeholder, so anything set in the error context does not show up in the
// text.
constexpr TErrorCode TARN_OSENOMEM              = 11016;
constexpr TErrorCode TARN_OSENODEV              = 11023;
constexpr TErrorCode TARN_OSENOTSAM             = 11025;
// Doubles as the fallback: ExceptionErrorCode returns it for an exception that is not an
// ETarnEngineError. Its message takes the block's OSErrorCode first, printed as an unsigned
// number, and then the table or file name.
constexpr TErrorCode TARN_OSUNKNOWN             = 11047;
constexpr TErrorCode TARN_REMOTECOMMLOST        = 11276;
constexpr TErrorCode TARN_REMOTEENCRYPTREQ      = 11277;
// Takes Message before Server: the quoted description of the unknown error comes first in the
// sentence and the server address second.
constexpr TErrorCode TARN_REMOTEUNKNOWN         = 11279;
constexpr TErrorCode TARN_REMOTECONNECT         = 11280;
constexpr TErrorCode TARN_REMOTENOLOGIN         = 11281;
constexpr TErrorCode TARN_REMOTEMAXCONNECT      = 11282;
constexpr TErrorCode TARN_REMOTEADDRESSBLOCK    = 11283;
// Has a row in the message table but no text. IsKnownErrorCode is therefore true for it, while
// FormatErrorText returns the unknown-error sentence, just as it does for TARN_NONE.
constexpr TErrorCode TARN_REMOTECALLBACK        = 11284;
constexpr TErrorCode TARN_REMOTECALLBACKERR     = 11285;
constexpr TErrorCode TARN_REMOTEVERSION         = 11286;
constexpr TErrorCode TARN_REMOTEINVLOGIN        = 11287;
// Takes User, Database and Server in that order; TARN_REMOTENOTADMIN below has no database in its
// sentence and takes only User and Server.
constexpr TErrorCode TARN_REMOTENOTAUTH         = 11288;
constexpr TErrorCode TARN_REMOTENOTADMIN        = 11289;
// The codes for an invalid or blank name (11290, 11293 and 11296) have fixed texts without
// placeholders. Their does-not-exist and already-exists neighbours quote the name and the server.
constexpr TErrorCode TARN_REMOTEINVUSER         = 11290;
constexpr TErrorCode TARN_REMOTENOUSER          = 11291;
constexpr TErrorCode TARN_REMOTEDUPUSER         = 11292;
constexpr TErrorCode TARN_REMOTEINVDB           = 11293;
constexpr TErrorCode TARN_REMOTENODB            = 11294;
constexpr TErrorCode TARN_REMOTEDUPDB           = 11295;
constexpr TErrorCode TARN_REMOTEINVDBUSER       = 11296;
// The name of the database user goes into User, the same field that holds a server user's name for
// 11291, so only the code tells the two cases apart.
constexpr TErrorCode TARN_REMOTENODBUSER        = 11297;
constexpr TErrorCode TARN_REMOTEDUPDBUSER       = 11298;
// 11299-11307 have texts but no names (procedures and events of the server).
constexpr TErrorCode TARN_REMOTEINVREQUEST      = 11308;
// The import, export, stream and trigger codes take Table and then Message, where Message carries
// the cause after the dash. The run has no code at 11311.
constexpr TErrorCode TARN_IMPORTERROR           = 11309;
constexpr TErrorCode TARN_EXPORTERROR           = 11310;
constexpr TErrorCode TARN_LOADSTREAMERROR       = 11312;
constexpr TErrorCode TARN_SAVESTREAMERROR       = 11313;
constexpr TErrorCode TARN_TRIGGERERROR          = 11314;
// Names no table: it takes Message, Line and Column. TARN_SQLEXEC shows the message alone, so a
// position set for that code does not appear in its text.
constexpr TErrorCode TARN_SQLPARSE              = 11949;
constexpr TErrorCode TARN_SQLEXEC               = 11950;
constexpr TErrorCode TARN_OLDVERSION            = 12035;
constexpr TErrorCode TARN_BADSIGNATURE          = 12036;
// Takes Field, Index and Table, in that order.
constexpr TErrorCode TARN_SEARCHCOLREQD         = 12292;
constexpr TErrorCode TARN_TABLEEXISTS           = 13060;
constexpr TErrorCode TARN_COMPRESS              = 15001;
constexpr TErrorCode TARN_UNCOMPRESS            = 15002;
// The highest error code, and so the last row of the sorted message table. A code above it has to
// be appended after that row.
constexpr TErrorCode TARN_CANNOTLOADLDDRV       = 15878;
// clang-format on

// Request codes of the client/server protocol: one per request message, spaced by 10 in groups
// (0-41 connection and session, 50-133 names, directories, passwords, transactions, backups,
// 140-440 cursors and records, 450-830 tables, indexes, BLOBs, filters, callbacks, SQL,
// 850-1251 administration, 1270-1360 record blocks). Their names are in request_names.h.
using TRequestCode = uint16_t;

// clang-format off
constexpr TRequestCode REQUEST_CONNECTPARAMS                = 0;
// The value is 1 and not a multiple of 10. Numbers between the tens are used for further requests
// in several places, such as 41, 131 to 133 and 451, without moving the neighbours.
constexpr TRequestCode REQUEST_PING                         = 1;
constexpr TRequestCode REQUEST_RECONNECT                    = 10;
constexpr TRequestCode REQUEST_LOGIN                        = 20;
constexpr TRequestCode REQUEST_LOGOUT                       = 30;
constexpr TRequestCode REQUEST_SESSIONPARAMS                = 40;
constexpr TRequestCode REQUEST_DELALLMEMTABLES              = 41;
constexpr TRequestCode REQUEST_GETTABLENAMES                = 50;
constexpr TRequestCode REQUEST_OPENDATADIR                  = 60;
constexpr TRequestCode REQUEST_CLOSEDATADIR                 = 70;
constexpr TRequestCode REQUEST_ADDPASSWORD                  = 80;
constexpr TRequestCode REQUEST_DELPASSWORD                  = 90;
constexpr TRequestCode REQUEST_DELALLPASSWORDS              = 100;
constexpr TRequestCode REQUEST_STARTTRANS                   = 110;
constexpr TRequestCode REQUEST_COMMITTRANS                  = 120;
constexpr TRequestCode REQUEST_ROLLBACKTRANS                = 130;
constexpr TRequestCode REQUEST_BACKUP                       = 131;
constexpr TRequestCode REQUEST_BACKUPINFO                   = 132;
constexpr TRequestCode REQUEST_RESTORE                      = 133;
constexpr TRequestCode REQUEST_CREATECURSOR                 = 140;
constexpr TRequestCode REQUEST_OPENCURSOR                   = 150;
constexpr TRequestCode REQUEST_CLOSECURSOR                  = 160;
constexpr TRequestCode REQUEST_FREECURSOR                   = 170;
constexpr TRequestCode REQUEST_SETINDEXNAME                 = 180;
constexpr TRequestCode REQUEST_SETTOBEGIN                   = 190;
constexpr TRequestCode REQUEST_SETTOEND                     = 200;
constexpr TRequestCode REQUEST_SETTORECNO                   = 210;
constexpr TRequestCode REQUEST_SETTOCURSOR                  = 220;
constexpr TRequestCode REQUEST_GETCURRECORD                 = 230;
constexpr TRequestCode REQUEST_CLONECURRECORD               = 240;
constexpr TRequestCode REQUEST_GETNEXTRECORD                = 250;
// 260 is the first request value above 255. Code that kept a request in a single byte would handle
// the earlier ones and turn this one into 4 (260 - 256), so both bytes have to be carried.
constexpr TRequestCode REQUEST_GETPRIORRECORD               = 260;
constexpr TRequestCode REQUEST_APPENDRECORD                 = 270;
constexpr TRequestCode REQUEST_MODIFYRECORD                 = 280;
constexpr TRequestCode REQUEST_DELETERECORD                 = 290;
constexpr TRequestCode REQUEST_CANCELRECORD                 = 300;
constexpr TRequestCode REQUEST_FLUSHBUFFERS                 = 310;
constexpr TRequestCode REQUEST_FLUSHOSBUFFERS               = 320;
constexpr TRequestCode REQUEST_REFRESH                      = 330;
constexpr TRequestCode REQUEST_SETTOBOOKMARK                = 340;
constexpr TRequestCode REQUEST_FIND                         = 350;
constexpr TRequestCode REQUEST_LOCATE                       = 360;
constexpr TRequestCode REQUEST_SETRANGE                     = 370;
constexpr TRequestCode REQUEST_RESETRANGE                   = 380;
constexpr TRequestCode REQUEST_LOCKTABLE                    = 390;
constexpr TRequestCode REQUEST_UNLOCKTABLE                  = 400;
constexpr TRequestCode REQUEST_UNLOCKRECORD                 = 410;
constexpr TRequestCode REQUEST_LOCKSEMAPHORE                = 420;
constexpr TRequestCode REQUEST_UNLOCKSEMAPHORE              = 430;
constexpr TRequestCode REQUEST_GETDATAHEADER                = 440;
constexpr TRequestCode REQUEST_TABLEEXISTS                  = 450;
constexpr TRequestCode REQUEST_TABLESIZE                    = 451;
// The values step from 451 to 470 here, so a request number cannot be computed from its position
// in the list.
constexpr TRequestCode REQUEST_CREATETABLE                  = 470;
constexpr TRequestCode REQUEST_ALTERTABLE                   = 480;
constexpr TRequestCode REQUEST_REPAIRTABLE                  = 490;
constexpr TRequestCode REQUEST_UPGRADETABLE                 = 500;
constexpr TRequestCode REQUEST_EMPTYTABLE                   = 510;
constexpr TRequestCode REQUEST_DELETETABLE                  = 520;
constexpr TRequestCode REQUEST_RENAMETABLE                  = 530;
constexpr TRequestCode REQUEST_OPTIMIZETABLE                = 540;
constexpr TRequestCode REQUEST_COPYTABLE                    = 550;
constexpr TRequestCode REQUEST_IMPORTTABLE                  = 560;
constexpr TRequestCode REQUEST_EXPORTTABLE                  = 570;
constexpr TRequestCode REQUEST_LOADFROMSTREAM               = 580;
constexpr TRequestCode REQUEST_SAVETOSTREAM                 = 590;
constexpr TRequestCode REQUEST_ADDPRIMARYINDEX              = 600;
constexpr TRequestCode REQUEST_ADDSECONDARYINDEX            = 610;
constexpr TRequestCode REQUEST_DELETEINDEX                  = 620;
constexpr TRequestCode REQUEST_DELETEALLINDEXES             = 630;
constexpr TRequestCode REQUEST_OPENBLOB                     = 640;
constexpr TRequestCode REQUEST_FREEBLOB                     = 650;
constexpr TRequestCode REQUEST_FREEALLBLOBS                 = 660;
constexpr TRequestCode REQUEST_GETBLOB                      = 670;
constexpr TRequestCode REQUEST_PUTBLOB                      = 680;
constexpr TRequestCode REQUEST_TRUNCATEBLOB                 = 690;
constexpr TRequestCode REQUEST_GETBLOBSIZE                  = 700;
constexpr TRequestCode REQUEST_TEXTINDEXPARAMS              = 710;
constexpr TRequestCode REQUEST_ADDEXPRFILTER                = 720;
constexpr TRequestCode REQUEST_ADDCALLBACKFILTER            = 730;
constexpr TRequestCode REQUEST_DROPFILTER                   = 740;
constexpr TRequestCode REQUEST_ACTIVATEFILTER               = 750;
constexpr TRequestCode REQUEST_DEACTIVATEFILTER             = 760;
constexpr TRequestCode REQUEST_GETFILTEROPTIMIZELEVEL       = 770;
constexpr TRequestCode REQUEST_CALLBACKRESPONSE             = 780;
constexpr TRequestCode REQUEST_CREATESTMT                   = 790;
constexpr TRequestCode REQUEST_PREPARESTMT                  = 800;
constexpr TRequestCode REQUEST_EXECUTESTMT                  = 810;
constexpr TRequestCode REQUEST_FREESTMT                     = 820;
constexpr TRequestCode REQUEST_SAVERESULT                   = 830;
constexpr TRequestCode REQUEST_GETUSERNAMES                 = 850;
constexpr TRequestCode REQUEST_ADDUSER                      = 860;
constexpr TRequestCode REQUEST_MODIFYUSER                   = 870;
constexpr TRequestCode REQUEST_DELETEUSER                   = 880;
constexpr TRequestCode REQUEST_GETUSER                      = 890;
constexpr TRequestCode REQUEST_GETDBNAMES                   = 900;
// From here to 991 each procedure request is one above the matching database request: 900 and 901
// for the names, 910 and 911 for adding, up to 990 and 991 for getting one user.
constexpr TRequestCode REQUEST_GETPROCNAMES                 = 901;
constexpr TRequestCode REQUEST_ADDDB                        = 910;
constexpr TRequestCode REQUEST_ADDPROC                      = 911;
constexpr TRequestCode REQUEST_MODIFYDB                     = 920;
constexpr TRequestCode REQUEST_MODIFYPROC                   = 921;
constexpr TRequestCode REQUEST_DELETEDB                     = 930;
constexpr TRequestCode REQUEST_DELETEPROC                   = 931;
constexpr TRequestCode REQUEST_GETDB                        = 940;
constexpr TRequestCode REQUEST_GETPROC                      = 941;
constexpr TRequestCode REQUEST_GETDBUSERNAMES               = 950;
constexpr TRequestCode REQUEST_GETPROCUSERNAMES             = 951;
constexpr TRequestCode REQUEST_ADDDBUSER                    = 960;
constexpr TRequestCode REQUEST_ADDPROCUSER                  = 961;
constexpr TRequestCode REQUEST_MODIFYDBUSER                 = 970;
constexpr TRequestCode REQUEST_MODIFYPROCUSER               = 971;
constexpr TRequestCode REQUEST_DELETEDBUSER                 = 980;
constexpr TRequestCode REQUEST_DELETEPROCUSER               = 981;
constexpr TRequestCode REQUEST_GETDBUSER                    = 990;
constexpr TRequestCode REQUEST_GETPROCUSER                  = 991;
// The event requests follow the same order as the user requests from 850 to 890: names, add,
// modify, delete, get.
constexpr TRequestCode REQUEST_GETEVENTNAMES                = 1000;
constexpr TRequestCode REQUEST_ADDEVENT                     = 1010;
constexpr TRequestCode REQUEST_MODIFYEVENT                  = 1020;
constexpr TRequestCode REQUEST_DELETEEVENT                  = 1030;
constexpr TRequestCode REQUEST_GETEVENT                     = 1040;
constexpr TRequestCode REQUEST_MODIFYCONFIG                 = 1050;
constexpr TRequestCode REQUEST_GETCONFIG                    = 1060;
constexpr TRequestCode REQUEST_GETLOGCOUNT                  = 1070;
constexpr TRequestCode REQUEST_GETLOGRECORD                 = 1080;
constexpr TRequestCode REQUEST_GETSERVERNAME                = 1090;
constexpr TRequestCode REQUEST_GETSERVERDESC                = 1100;
constexpr TRequestCode REQUEST_STARTSERVER                  = 1110;
constexpr TRequestCode REQUEST_STOPSERVER                   = 1120;
constexpr TRequestCode REQUEST_GETUPTIME                    = 1130;
constexpr TRequestCode REQUEST_GETMEMORYUSAGE               = 1140;
constexpr TRequestCode REQUEST_GETMAINPORT                  = 1150;
constexpr TRequestCode REQUEST_GETADMINPORT                 = 1160;
constexpr TRequestCode REQUEST_GETMAINADDRESS               = 1170;
// The two thread cache size requests, 1171 and 1181, are each one above the address request of the
// same port group.
constexpr TRequestCode REQUEST_GETMAINTHREADCACHESIZE       = 1171;
constexpr TRequestCode REQUEST_GETADMINADDRESS              = 1180;
constexpr TRequestCode REQUEST_GETADMINTHREADCACHESIZE      = 1181;
constexpr TRequestCode REQUEST_GETSESSIONS                  = 1190;
constexpr TRequestCode REQUEST_GETCONNECTEDSESSIONS         = 1200;
constexpr TRequestCode REQUEST_GETSESSIONINFO               = 1210;
constexpr TRequestCode REQUEST_DISCONNECTSESSION            = 1220;
constexpr TRequestCode REQUEST_REMOVESESSION                = 1230;
constexpr TRequestCode REQUEST_GETDATETIME                  = 1240;
constexpr TRequestCode REQUEST_GETUTCDATETIME               = 1250;
constexpr TRequestCode REQUEST_PROCEDURE                    = 1251;
// The record block requests keep strictly to steps of 10, from 1270 to 1360.
constexpr TRequestCode REQUEST_READNEXTRECORDBLOCK          = 1270;
constexpr TRequestCode REQUEST_READPRIORRECORDBLOCK         = 1280;
constexpr TRequestCode REQUEST_READFIRSTRECORDBLOCK         = 1290;
constexpr TRequestCode REQUEST_READLASTRECORDBLOCK          = 1300;
constexpr TRequestCode REQUEST_READABSOLUTERECORDBLOCK      = 1310;
constexpr TRequestCode REQUEST_READBOOKMARKRECORDBLOCK      = 1320;
constexpr TRequestCode REQUEST_REFRESHRECORDBLOCK           = 1330;
constexpr TRequestCode REQUEST_ADDRECORDBLOCK               = 1340;
constexpr TRequestCode REQUEST_UPDATERECORDBLOCK            = 1350;
constexpr TRequestCode REQUEST_DELETERECORDBLOCK            = 1360;
// clang-format on

}  // namespace tarn
