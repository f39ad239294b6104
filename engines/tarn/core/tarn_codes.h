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
constexpr TErrorCode TARN_BOF                   = 8705;
constexpr TErrorCode TARN_EOF                   = 8706;
constexpr TErrorCode TARN_KEYORRECDELETED       = 8708;
constexpr TErrorCode TARN_NOCURRREC             = 8709;
constexpr TErrorCode TARN_RECNOTFOUND           = 8710;
constexpr TErrorCode TARN_ENDOFBLOB             = 8711;
constexpr TErrorCode TARN_HEADERCORRUPT         = 8961;
constexpr TErrorCode TARN_FILECORRUPT           = 8962;
constexpr TErrorCode TARN_MEMOCORRUPT           = 8963;
constexpr TErrorCode TARN_INDEXCORRUPT          = 8965;
constexpr TErrorCode TARN_READERR               = 9217;
constexpr TErrorCode TARN_WRITEERR              = 9218;
constexpr TErrorCode TARN_RECTOOBIG             = 9477;
constexpr TErrorCode TARN_TABLEFULL             = 9479;
constexpr TErrorCode TARN_DATABASEFULL          = 9480;
constexpr TErrorCode TARN_INTERNALLIMIT         = 9482;
constexpr TErrorCode TARN_INDEXLIMIT            = 9487;
constexpr TErrorCode TARN_FLDLIMIT              = 9492;
constexpr TErrorCode TARN_OPENBLOBLIMIT         = 9494;
constexpr TErrorCode TARN_BLOBLIMIT             = 9498;
constexpr TErrorCode TARN_KEYVIOL               = 9729;
constexpr TErrorCode TARN_MINVALERR             = 9730;
constexpr TErrorCode TARN_MAXVALERR             = 9731;
constexpr TErrorCode TARN_REQDERR               = 9732;
constexpr TErrorCode TARN_OUTOFRANGE            = 9985;
constexpr TErrorCode TARN_PRIMARYKEYREDEFINE    = 9993;
constexpr TErrorCode TARN_INVALIDBLOBOFFSET     = 9998;
constexpr TErrorCode TARN_INVALIDFLDTYPE        = 10000;
constexpr TErrorCode TARN_INVALIDVCHKSTRUCT     = 10006;
constexpr TErrorCode TARN_INDEXNAMEREQUIRED     = 10010;
constexpr TErrorCode TARN_INVALIDPASSWORD       = 10015;
constexpr TErrorCode TARN_INVALIDINDEXNAME      = 10022;
constexpr TErrorCode TARN_INVALIDIDXDESC        = 10023;
constexpr TErrorCode TARN_INVALIDKEY            = 10026;
constexpr TErrorCode TARN_INDEXEXISTS           = 10027;
constexpr TErrorCode TARN_INVALIDBLOBLEN        = 10029;
constexpr TErrorCode TARN_INVALIDBLOBHANDLE     = 10030;
constexpr TErrorCode TARN_TABLEOPEN             = 10031;
constexpr TErrorCode TARN_INVALIDFIELDNAME      = 10038;
constexpr TErrorCode TARN_NOSUCHFILTER          = 10050;
constexpr TErrorCode TARN_INVALIDFILTER         = 10051;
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
constexpr TErrorCode TARN_UNLOCKFAILED          = 10242;
constexpr TErrorCode TARN_NEEDEXCLACCESS        = 10253;
constexpr TErrorCode TARN_RECLOCKFAILED         = 10258;
constexpr TErrorCode TARN_NOTSUFFTABLERIGHTS    = 10498;
constexpr TErrorCode TARN_NOTABLOB              = 10753;
constexpr TErrorCode TARN_OSENOENT              = 11010;
constexpr TErrorCode TARN_OSEMFILE              = 11012;
constexpr TErrorCode TARN_OSEACCES              = 11013;
constexpr TErrorCode TARN_OSEBADF               = 11014;
constexpr TErrorCode TARN_OSENOMEM              = 11016;
constexpr TErrorCode TARN_OSENODEV              = 11023;
constexpr TErrorCode TARN_OSENOTSAM             = 11025;
constexpr TErrorCode TARN_OSUNKNOWN             = 11047;
constexpr TErrorCode TARN_REMOTECOMMLOST        = 11276;
constexpr TErrorCode TARN_REMOTEENCRYPTREQ      = 11277;
constexpr TErrorCode TARN_REMOTEUNKNOWN         = 11279;
constexpr TErrorCode TARN_REMOTECONNECT         = 11280;
constexpr TErrorCode TARN_REMOTENOLOGIN         = 11281;
constexpr TErrorCode TARN_REMOTEMAXCONNECT      = 11282;
constexpr TErrorCode TARN_REMOTEADDRESSBLOCK    = 11283;
constexpr TErrorCode TARN_REMOTECALLBACK        = 11284;
constexpr TErrorCode TARN_REMOTECALLBACKERR     = 11285;
constexpr TErrorCode TARN_REMOTEVERSION         = 11286;
constexpr TErrorCode TARN_REMOTEINVLOGIN        = 11287;
constexpr TErrorCode TARN_REMOTENOTAUTH         = 11288;
constexpr TErrorCode TARN_REMOTENOTADMIN        = 11289;
constexpr TErrorCode TARN_REMOTEINVUSER         = 11290;
constexpr TErrorCode TARN_REMOTENOUSER          = 11291;
constexpr TErrorCode TARN_REMOTEDUPUSER         = 11292;
constexpr TErrorCode TARN_REMOTEINVDB           = 11293;
constexpr TErrorCode TARN_REMOTENODB            = 11294;
constexpr TErrorCode TARN_REMOTEDUPDB           = 11295;
constexpr TErrorCode TARN_REMOTEINVDBUSER       = 11296;
constexpr TErrorCode TARN_REMOTENODBUSER        = 11297;
constexpr TErrorCode TARN_REMOTEDUPDBUSER       = 11298;
// 11299-11307 have texts but no names (procedures and events of the server).
constexpr TErrorCode TARN_REMOTEINVREQUEST      = 11308;
constexpr TErrorCode TARN_IMPORTERROR           = 11309;
constexpr TErrorCode TARN_EXPORTERROR           = 11310;
constexpr TErrorCode TARN_LOADSTREAMERROR       = 11312;
constexpr TErrorCode TARN_SAVESTREAMERROR       = 11313;
constexpr TErrorCode TARN_TRIGGERERROR          = 11314;
constexpr TErrorCode TARN_SQLPARSE              = 11949;
constexpr TErrorCode TARN_SQLEXEC               = 11950;
constexpr TErrorCode TARN_OLDVERSION            = 12035;
constexpr TErrorCode TARN_BADSIGNATURE          = 12036;
constexpr TErrorCode TARN_SEARCHCOLREQD         = 12292;
constexpr TErrorCode TARN_TABLEEXISTS           = 13060;
constexpr TErrorCode TARN_COMPRESS              = 15001;
constexpr TErrorCode TARN_UNCOMPRESS            = 15002;
constexpr TErrorCode TARN_CANNOTLOADLDDRV       = 15878;
// clang-format on

}  // namespace tarn
