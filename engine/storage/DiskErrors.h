// Native codes and message texts of the database file, its pages and its free-space maps. The
// spelling of the texts ("a opened", "Reserverd") belongs to the messages.
#pragma once

#include "engine/core/QorErrors.h"

namespace qor::msg {
inline constexpr const char* CannotCreateDatabaseFile =
    "Cannot create file: '%s' Error code: %d. ErrorMessage: %s";
// Placeholders are filled in the order of the thrower's argument list: CreateAndOpenDatabase
// passes the path, the system's error number and its text, so reordering them here means changing
// each throw as well.
inline constexpr const char* CannotDeleteFile =
    "Cannot delete file: '%s' Error code: %d. ErrorMessage: %s";
inline constexpr const char* CannotOpenDatabaseFile =
    "Cannot open file:'%s' Error code: %d. ErrorMessage: %s";
inline constexpr const char* CannotCloseFile =
    "Cannot close file:'%s' Error code: %d. ErrorMessage: %s";
inline constexpr const char* UnknownAccessMode = "Unknown Access mode: '%d'";
inline constexpr const char* UnknownShareMode = "Unknown Share mode: '%d'";
inline constexpr const char* CannotTruncateFile =
    "Cannot Truncate File '%s' to %d bytes. ErrorCode:%d. ErrorMessage: %s";
inline constexpr const char* CannotGetFileSize =
    "Cannot Get File Size for file: '%s'. ErrorCode:%d. ErrorMessage: %s";
inline constexpr const char* CannotCreateBlankName = "Cannot create file with blank FileName";
inline constexpr const char* OperationOnClosedFile =
    "Cannot perform this operation (%s) on a closed file";
inline constexpr const char* OperationOnOpenedFile =
    "Cannot perform this operation (%s) on a opened file";
inline constexpr const char* CannotRenameFile =
    "Cannot rename file '%s' to '%s' ErrorCode:%d. ErrorMessage: %s";
inline constexpr const char* CannotFlushFile =
    "Cannot flush file buffers for file: '%s'. ErrorCode:%d. ErrorMessage: %s";
inline constexpr const char* CannotReadFile =
    "Cannot Read from file: '%s' Position = %d, Count = %d, FilePosition = %d, FileSize = %d, "
    "ErrorCode:%d. ErrorMessage: %s";
inline constexpr const char* CannotWriteFile =
    "Cannot Write to file: '%s' Position = %d, Count = %d, FilePosition = %d, FileSize = %d, "
    "ErrorCode:%d. ErrorMessage: %s";
// CheckOpen pairs this one text with whichever code its caller passes, so only the code tells
// which head record was asked for while the file was closed.
inline constexpr const char* DatabaseFileNotOpened = "Error - database file is not opened.";
// Raised when this page manager already has a file open. The name put in is the one the caller
// asked for, which need not be the one that is open.
inline constexpr const char* DatabaseFileInUse = "Error - database file %s is in use.";
// The found signature is read from offset 0, at most 16 bytes, and ends at the first zero byte, so
// a file starting with zeros shows an empty name.
inline constexpr const char* InvalidFileFormat =
    "Invalid file format. Found signature: '%s', expected: '%s'";
inline constexpr const char* InvalidPageNo = "Invalid PageNo = %d";
// The offset shown may lie inside the page, because the check is on offset plus count: with
// 4096-byte pages, offset 4090 and count 10 reach 4100 and are refused.
inline constexpr const char* InvalidPageOffset = "Error - invalid page offset = %d, page size = %d";
inline constexpr const char* DatabaseIsLocked = "Database is locked";
inline constexpr const char* InvalidDatabaseFormat = "Invalid database format";
inline constexpr const char* IncorrectPassword = "Cannot open database - incorrect password";
inline constexpr const char* DecryptPageError = "Decrypt page error. Check CRC failed. PageNo: %d";
inline constexpr const char* CannotGetNextObjectID =
    "Cannot get NextObjectID. File area is Locked.";
// CheckPageType fills in names, not numbers. A found type above 12 has no name and appears as
// "Unknown Page", so that a damaged page still gets the caller's code rather than UnknownPageType.
inline constexpr const char* WrongPageType = "Wrong page type. Found '%s', but expecting: '%s'";
inline constexpr const char* UnknownPageType = "Unknown Page Type: (%d)";
inline constexpr const char* PageCannotBeAddressed =
    "Page: %d cannot be addressed. TotalPageCount=%d";
inline constexpr const char* PageAlreadyUsed = "Page: %d already used";
inline constexpr const char* PageAlreadyFree = "Page: %d already free";
inline constexpr const char* CannotDeleteSystemPage = "Cannot delete PFS or EAM page. PageNo=%d";
// The engine's own checks of the database file (41001 on).
inline constexpr const char* FileWritesStopped =
    "Writes to database file '%s' stopped after a failed write or flush; reopen the database";
inline constexpr const char* JournalFailed = "Cannot use the rollback journal '%s': %s";
// A read-only opener cannot undo a commit that was cut short, and must not read the pages it left
// half written, so it has to stop here.
inline constexpr const char* JournalNeedsWrite =
    "Database file '%s' has an unfinished commit whose rollback journal '%s' must be played back "
    "before it can be read; open it once with write access to roll the commit back";
// The page number is -1 when the control block of a new encrypted file could not be enciphered,
// since no page is involved yet.
inline constexpr const char* EncipherPageFailed = "Cannot encipher page %d of database file '%s'";
inline constexpr const char* ReadOnlyCommit = "Database file '%s' is open read-only";
inline constexpr const char* EncryptedMarkLost =
    "Database file '%s' is damaged: its header marks it as not encrypted, but it holds the "
    "password check of an encrypted file";
inline constexpr const char* UnsupportedVersion =
    "Database file '%s' has format version %s, which this engine cannot read (it reads versions "
    "above 0 up to %s)";
}  // namespace qor::msg

namespace qor::err {
// Files.
inline constexpr TQorError CreateFileFailed{30361, TQorErrorKind::IO};
inline constexpr TQorError DeleteFileFailed{30362, TQorErrorKind::IO};
inline constexpr TQorError OpenFileFailed{30364, TQorErrorKind::IO};
inline constexpr TQorError CloseFileFailed{30365, TQorErrorKind::IO};
inline constexpr TQorError UnknownAccessMode{30366, TQorErrorKind::Misuse};
inline constexpr TQorError UnknownShareMode{30367, TQorErrorKind::Misuse};
// SetSize both grows the file for ExtendFile and cuts it for TruncateFile, so this code alone does
// not tell which was under way.
inline constexpr TQorError SetFileSizeFailed{30370, TQorErrorKind::IO};
inline constexpr TQorError GetFileSizeFailed{30371, TQorErrorKind::IO};
inline constexpr TQorError BlankFileName{30374, TQorErrorKind::Misuse};
inline constexpr TQorError FileClosed{30376, TQorErrorKind::Misuse};
inline constexpr TQorError FileOpened{30377, TQorErrorKind::Misuse};
inline constexpr TQorError RenameFileFailed{30378, TQorErrorKind::IO};
inline constexpr TQorError FlushFileFailed{30379, TQorErrorKind::IO};
// Database head.
inline constexpr TQorError ReadDBHeaderClosed{10459, TQorErrorKind::Misuse};
inline constexpr TQorError WriteDBHeaderClosed{10460, TQorErrorKind::Misuse};
inline constexpr TQorError CreateDatabaseInUse{10461, TQorErrorKind::Misuse};
inline constexpr TQorError OpenDatabaseInUse{10462, TQorErrorKind::Misuse};  // also the write
// Shares its number with OpenDatabaseInUse; only the kind, IO against Misuse, separates a failed
// header write from a second open.
inline constexpr TQorError WriteDBHeaderFailed{10462, TQorErrorKind::IO};
inline constexpr TQorError ReadDBHeaderFailed{10464, TQorErrorKind::IO};
// Commit pages are gathered into runs and written later by FlushRun, so this can surface while
// another page, a page state or the database header is being written.
inline constexpr TQorError WritePageFailed{10469, TQorErrorKind::IO};
inline constexpr TQorError InvalidFileFormat{10470, TQorErrorKind::Corruption};
inline constexpr TQorError InvalidPageNo{10471, TQorErrorKind::Misuse};
inline constexpr TQorError ReadPageRegionFailed{10474, TQorErrorKind::IO};
inline constexpr TQorError WritePageRegionFailed{10475, TQorErrorKind::IO};
inline constexpr TQorError ReadPageRegionOffset{10476, TQorErrorKind::Misuse};
inline constexpr TQorError WritePageRegionOffset{10477, TQorErrorKind::Misuse};
inline constexpr TQorError ReadPageStateFailed{20197, TQorErrorKind::IO};
inline constexpr TQorError WritePageStateFailed{20198, TQorErrorKind::IO};
// Commit, open, truncation and page count all wait for the same header lock byte; each passes its
// own code to the wait, so the code names the operation that was held up.
inline constexpr TQorError CommitLocked{20213, TQorErrorKind::Lock};
inline constexpr TQorError OpenLocked{20230, TQorErrorKind::Lock};
inline constexpr TQorError GetPageLocked{20231, TQorErrorKind::Lock};
inline constexpr TQorError FreePageLocked{20232, TQorErrorKind::Lock};
inline constexpr TQorError PageCountLocked{20236, TQorErrorKind::Lock};
// Covers more than damage found at open: a create with too small a page or an extent of zero pages
// gets it before any file is made, and an unsupported version gets it with its own text.
inline constexpr TQorError InvalidDatabaseFormat{20237, TQorErrorKind::Corruption};
inline constexpr TQorError ObjectIDClosed{30399, TQorErrorKind::Misuse};
inline constexpr TQorError ObjectIDRead{30400, TQorErrorKind::IO};
inline constexpr TQorError ObjectIDLocked{30401, TQorErrorKind::Lock};
inline constexpr TQorError ObjectIDWrite{30404, TQorErrorKind::IO};
// Only a failed write of the initial zero raises this; when the lock on the object ID cannot be
// had, InitObjectID returns without an error.
inline constexpr TQorError ObjectIDInit{30406, TQorErrorKind::IO};
inline constexpr TQorError UnknownPageType{30382, TQorErrorKind::Corruption};
inline constexpr TQorError CryptoHeaderClosedRead{30436, TQorErrorKind::Misuse};
inline constexpr TQorError CryptoHeaderClosedWrite{30437, TQorErrorKind::Misuse};
inline constexpr TQorError WriteCryptoHeaderFailed{30438, TQorErrorKind::IO};
inline constexpr TQorError ReadCryptoHeaderFailed{30439, TQorErrorKind::IO};
inline constexpr TQorError LockedBytesClosedRead{30441, TQorErrorKind::Misuse};
// Reading fetches just the two-byte size of the area, whereas writing stores the whole record.
// That size decides where the last object ID and the first page begin.
inline constexpr TQorError ReadLockedBytesFailed{30442, TQorErrorKind::IO};
inline constexpr TQorError LockedBytesClosedWrite{30443, TQorErrorKind::Misuse};
inline constexpr TQorError WriteLockedBytesFailed{30444, TQorErrorKind::IO};
inline constexpr TQorError IncorrectPassword{30445, TQorErrorKind::Constraint};
// The CRC is taken over the plain page data before enciphering, so it can be checked only after
// deciphering. With IgnoreCRCErrors set, the page is handed on without this error.
inline constexpr TQorError DecryptPageFailed{30446, TQorErrorKind::Corruption};
// Free-space maps.
inline constexpr TQorError FsmSearchPageType{30423, TQorErrorKind::Corruption};
inline constexpr TQorError FsmPfsPageType{30424, TQorErrorKind::Corruption};
inline constexpr TQorError FsmPageAlreadyUsed{30425, TQorErrorKind::Corruption};
inline constexpr TQorError FsmPageAlreadyFree{30427, TQorErrorKind::Corruption};
inline constexpr TQorError FsmEamPageType{30428, TQorErrorKind::Corruption};
inline constexpr TQorError FsmPfsAddress{30430, TQorErrorKind::Corruption};
inline constexpr TQorError FsmEamAddress{30431, TQorErrorKind::Corruption};
inline constexpr TQorError FsmLastUsedPageType{30432, TQorErrorKind::Corruption};
// The one Misuse code among the free-space codes: it is about the page a caller named, not about
// what the maps in the file hold.
inline constexpr TQorError SystemPageRefused{30434, TQorErrorKind::Misuse};
}  // namespace qor::err
