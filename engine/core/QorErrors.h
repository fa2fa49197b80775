// Message texts of the engine's native errors, and the codes of the engine's own extra checks.
// A raising place passes its own constant code with one of these texts. Codes below 40001 are
// the engine's native ones: most are unique to one place, but some are shared by several (see
// the named constants in qor::err, which say where). Spelling mistakes in
// the texts ("occured", "Invlaid", "commited", "overrided") belong to the messages.
#pragma once

#include <cstdint>

#include "engine/core/QorException.h"

namespace qor::msg {

// Memory manager.
inline constexpr const char* InvalidPointer = "Invalid pointer";
inline constexpr const char* MemoryLimitExceeded = "Memory limit exceeded (Limit = %d bytes)";
inline constexpr const char* ReallocMemError = "ReallocMem error: %s";
inline constexpr const char* GetMemError = "GetMem error: %s";
inline constexpr const char* MemoryOverrun = "Memory overrun detected";
inline constexpr const char* FreeAndNillMemError = "FreeAndNillMem error: %s";
inline constexpr const char* CannotAllocateZero = "Cannot allocate 0 bytes";
inline constexpr const char* UnknownGetMemMethod = "Unknown GetMem method type: %d";

// Value sizes, copies, types, conversion and comparison.
inline constexpr const char* UnknownDataType = "Unknown DataType: '%s'";
inline constexpr const char* CannotCopyData = "Cannot copy data into new memory";
inline constexpr const char* BufferSizeExceeded = "Buffer size exceeded";
inline constexpr const char* ValueIsNull = "Value is Null";
inline constexpr const char* CannotCompareIncompatible =
    "Cannot compare Incompatible DataTypes: '%s' and '%s'";
inline constexpr const char* UnknownReturnCode = "Unknown return code: %d";
// The wide comparison has no system layer to be missing here; its failure reports the answer.
inline constexpr const char* WideCompareFailed = "Wide text comparison failed with answer %d";
inline constexpr const char* CannotCast = "Cannot cast from '%s' to '%s'";
inline constexpr const char* UnsupportedVariantType = "Unsupported Variant Type %s";
inline constexpr const char* CannotInvertNotNumeric =
    "Cannot invert value with not numeric type '%s'";
inline constexpr const char* NotNumericArgument = "Not numeric argument in numeric operator '%s'";
inline constexpr const char* DivisionError = "Division error: %s";

// Pages and the page manager.
inline constexpr const char* InvalidPageBufferNil = "Invalid page buffer. Buffer is Nil";
inline constexpr const char* InvalidPageModification = "Invalid page modification";
inline constexpr const char* InvalidPageNumber = "Invalid page number";
inline constexpr const char* InvalidPage = "Invalid page";
inline constexpr const char* CannotWriteUsedPage = "Cannot write used page";
inline constexpr const char* InvalidIndexPage = "Invalid index page";
inline constexpr const char* CannotRemoveUsedPage = "Cannot remove used page";
inline constexpr const char* PageUsedByOtherSession = "Page is used by other session";
inline constexpr const char* CannotFreeNonCommitedPages = "Cannot free non-commited pages";
inline constexpr const char* SessionPagesNotReleased = "Some session pages not released";
inline constexpr const char* InvalidPageType =
    "Invalid page type. Possible data corruption. Expecting type %d, but found %d";
inline constexpr const char* SortedPageListDeleteEmpty =
    "TSortedPageList.Delete - no elements in array!";
inline constexpr const char* SortedPageListDeleteNotFound =
    "TSortedPageList.Delete - element not found, key = %d, itemCount = %d";
inline constexpr const char* PageNotFound = "Page not found";
inline constexpr const char* PageManagerFailed =
    "The database storage failed during a commit; no change is accepted until the database is "
    "closed and opened again";
inline constexpr const char* InvalidSessionID = "Invalid Session ID";
inline constexpr const char* ErrorReadingPage =
    "Error reading database file page. Page No: %d, type %d";

// Compression, engine streams and compressed BLOBs.
inline constexpr const char* CannotReadFromStream =
    "Cannot read from stream. Position = %d, Stream size = %d, Block size = %d, Bytes Read = %d";
inline constexpr const char* CannotWriteToStream =
    "Cannot write to stream. Position = %d, Stream size = %d, Block size = %d, Bytes Write = %d";
inline constexpr const char* CannotSetStreamPosition =
    "Cannot set stream position to %d. Position = %d, Size = %d";
inline constexpr const char* StreamSizeTooSmall =
    "Stream size = %d too small. Should be at least = %d";
inline constexpr const char* CompressBufferFailed =
    "Compress buffer failed. CompAlg = %d, CompMode = %d, InSize = %d, OutSize = %d";
inline constexpr const char* DecompressBufferFailed =
    "Decompress buffer failed. CompAlg = %d, InSize = %d, OutSize = %d";
inline constexpr const char* DecompressBufferSizeMismatch =
    "Decompress buffer failed. UncompSize = %d, Header.UncompSize = %d";
inline constexpr const char* DecompressBufferChecksum =
    "Decompress buffer failed. CheckSum = %d, Header.Crc32 = %d";
inline constexpr const char* CannotReadReadSize = "Cannot read from stream. ReadSize = %d";
inline constexpr const char* InvalidStreamSize = "Invalid stream size = %d. Should be = %d";
inline constexpr const char* ErrorWritingToStream = "Error writing to stream";
inline constexpr const char* InvalidExtensionSize =
    "Invalid extension size. NewSize = %d, UncompressedSize = %d, ExtensionSize = %d";
inline constexpr const char* CannotCreateFile = "Cannot create file. FileName = %s";
inline constexpr const char* CannotOpenFile = "Cannot open file. FileName = %s, Mode = %d";
inline constexpr const char* StreamBlockSizeZero = "Stream block size = 0 is not allowed";
// A file the system refused to read, write, position or flush: its name and the system's reason.
inline constexpr const char* FileReadFailed = "Cannot read file %s: %s";
inline constexpr const char* FileWriteFailed = "Cannot write file %s: %s";
inline constexpr const char* FileSeekFailed = "Cannot set the position in file %s: %s";
inline constexpr const char* FileSyncFailed = "Cannot flush file %s to disk: %s";

// Engine arrays.
inline constexpr const char* InvalidScanCondition =
    "Invalid scan condition - indexID = %d, count = %d";
inline constexpr const char* InvalidBitNo = "Invalid bit no = %d, number of bits = %d";
inline constexpr const char* NilPointerOccured = "Nil pointer occured";
inline constexpr const char* InvalidItemNumber =
    "Invalid item number - ItemNo = %d, ItemCount = %d";

// The engine's own checks on arrays and key paths.
inline constexpr const char* InvalidBitsArraySize = "Invalid bits array size = %d";
inline constexpr const char* StoredBitsArraySizeInvalid =
    "Invalid stored bits array size = %d, bytes left = %d";
inline constexpr const char* KeyPathTooDeep = "Index key path deeper than %d levels";
inline constexpr const char* KeyPathLevelOutOfRange =
    "Index key path level %d outside the path (count = %d)";
inline constexpr const char* KeyPathRecNoOverflow = "Index position number out of range";
inline constexpr const char* KeyPathInvalidEntriesPerPage = "Invalid entries per page = %d";
inline constexpr const char* PageListDuplicate = "Page %d is already in the list";

// Metadata definitions and the cursor interface.
inline constexpr const char* InvalidFieldNumber =
    "Invalid field number - FieldNo = %d, FieldCount = %d";
inline constexpr const char* DifferentListLengths =
    "Error - different list lengths. L1 = %d, L2 = %d";
inline constexpr const char* NoProjectionFields =
    "No fields were specified while setting projection";
inline constexpr const char* CannotFindField = "Cannot find field %s";
inline constexpr const char* DuplicateFieldName = "Duplicate field name %s";
inline constexpr const char* UnsupportedDataType = "Unsupported data type '%s'";
inline constexpr const char* NotImplementedYet = "Not implemented yet";
inline constexpr const char* UnknownConstraintType = "Unknown Constraint Type: '%d'";
inline constexpr const char* MethodNotOverrided = "The method '%s' not overrided in class '%s'";
inline constexpr const char* FieldNotFound = "Field '%s' not found";
inline constexpr const char* CannotRenameField =
    "Cannot rename field '%s'. Field '%s' already exists";

// B-tree indexes.
inline constexpr const char* InternalIndexError = "Internal index error";
inline constexpr const char* IndexPageEmpty = "Index error: page is empty";
inline constexpr const char* IndexEntryNotFound =
    "Index error: cannot delete entry. Entry not found";
inline constexpr const char* IndexIntegrityError = "Index integrity error. PageNo=%d EntryNo=%d";
inline constexpr const char* IndexCircularLinks =
    "Index integrity error. Circular links. PageNo=%d EntryNo=%d";
inline constexpr const char* IndexInvalidLeafLink =
    "Index integrity error. Invlaid leaf link. PageNo=%d EntryNo=%d";
inline constexpr const char* CannotFindIndexField = "Cannot find index field '%s'";
inline constexpr const char* PointerIsNil = "Pointer is nil";
inline constexpr const char* InvalidIndexKeyPath = "Invalid index key path";
inline constexpr const char* InvalidGetRecordMode =
    "Invalid 'get record' mode for index: grmCurrent";
inline constexpr const char* IndexInvalidPosition = "Index error: invalid position";
inline constexpr const char* IndexInvalidPageNumber = "Index error: invalid page number";
inline constexpr const char* EmptyIndexRecord = "Cannot retrieve record from empty index";
inline constexpr const char* RecNoTooLarge = "Cannot set RecNo greater than RecordCount";
inline constexpr const char* IndexInvalidParams = "Index error: invalid params";
inline constexpr const char* PageIsFull = "Cannot add data item to page. Page is full";
inline constexpr const char* CannotRetrieveRecord = "Cannot retrieve record for index";
inline constexpr const char* InvalidRecordPageIndex =
    "Invalid table RecordPageIndex or MostUpdated. RecordPageIndex.RecordCount=%d, "
    "MostUpdated.RecordCount=%d";
inline constexpr const char* ErrorGettingFieldData =
    "Error getting field data - FieldNo = %d, MemoryOffset = %d, MemoryDataSize = %d";
inline constexpr const char* FieldOutsideRecord =
    "Field outside the record - FieldNo = %d, MemoryOffset = %d, MemoryDataSize = %d";
inline constexpr const char* IndexPositionPastPage =
    "Index position past its page. Level = %d, EntryNo = %d, EntryCount = %d";
inline constexpr const char* IndexLevelWalkTooLong =
    "Index level walk passed more pages than the storage holds. PageNo=%d";
inline constexpr const char* CannotIndexBlob =
    "Cannot index BLOB field '%s'. Direct indexing of BLOB fields is not supported yet, please "
    "use CAST(blob_field, string) function to convert BLOB field to a string expression before "
    "indexing.";

// Page directories.
inline constexpr const char* PageValueOutOfRange =
    "Index error: page value out of range. PageNo = %d, Value = %d";
// A record number an index cannot hold (page directories and the record index).
inline constexpr const char* InvalidRecNo = "Invalid record number = %d";

// A tree walk that comes to one page twice, which only pages naming a child from two places do.
inline constexpr const char* IndexPageReachedTwice =
    "Index integrity error. Page %d reached twice. PageNo=%d EntryNo=%d";

// Texts of the smaller exception classes.
inline constexpr const char* CircularProtection =
    "Circular Protection detected, Protection Object is invalid.";
inline constexpr const char* StringFormatNotExists = "String Format \"%d\" not exists.";
inline constexpr const char* StringFormatInvalidInput = "Input is not an valid %s Format.";
inline constexpr const char* StringFormatCannotConvert = "Input can not be convert to %s Format.";
inline constexpr const char* CipherNotInitialized =
    "%s is not initialized call Init() or InitKey() before.";

// Texts of the engine's own extra checks.
inline constexpr const char* FieldSizeOutOfRange = "Field size out of range: %d";
inline constexpr const char* DateTimeOutOfRange = "Date-time value out of range: %g";

// Streams, compressed BLOBs and stored values.
inline constexpr const char* InvalidBlockSize = "Invalid stream block size = %d";
inline constexpr const char* InvalidBlockHeader =
    "Invalid block header. Block = %d, CompressedSize = %d, OffsetToNextHeader = %d, Stream "
    "size = %d";
inline constexpr const char* InvalidBlockHeaderSize =
    "Invalid block header. Block = %d, UncompressedSize = %d, BlockSize = %d";
inline constexpr const char* InvalidBlockCount =
    "Invalid block count. NumBlocks = %d, UncompressedSize = %d, BlockSize = %d";

inline constexpr const char* InvalidStoredValueType = "Invalid stored value type = %d";
inline constexpr const char* InvalidStoredValueSize =
    "Invalid stored value size = %d. Bytes left in the stream = %d";

inline constexpr const char* StoredCountInvalid = "Invalid stored count = %d, bytes left = %d";
inline constexpr const char* StoredTextInvalid =
    "Invalid stored text. Stored size = %d, text length = %d";
inline constexpr const char* MetadataClassMismatch = "Cannot use %s as %s";
inline constexpr const char* StoredTypeInvalid = "Invalid stored type = %d";

}  // namespace qor::msg

namespace qor::err {

// Native codes named for the place that raises them, with their kind. The code belongs to the
// message's place in the original engine, and some places share one code: each such constant
// says where. Raising places not named here still write their code.
inline constexpr TQorError PageBufferNil{20038, TQorErrorKind::Misuse};
inline constexpr TQorError PageBufferShrink{20039, TQorErrorKind::Misuse};
inline constexpr TQorError PageNumberMissing{20064, TQorErrorKind::Internal};
inline constexpr TQorError CommitPageNotDirty{20085, TQorErrorKind::Internal};
inline constexpr TQorError CommitPageInUse{20086, TQorErrorKind::Misuse};
inline constexpr TQorError RollbackPageNotDirty{20087, TQorErrorKind::Internal};
inline constexpr TQorError RollbackPageInUse{20088, TQorErrorKind::Misuse};
inline constexpr TQorError PageUsedByOtherSession{20090, TQorErrorKind::Lock};
inline constexpr TQorError CloseWithUncommittedPages{20097, TQorErrorKind::Misuse};
inline constexpr TQorError CommitWithPagesHeld{20152, TQorErrorKind::Misuse};
inline constexpr TQorError PageTypeMismatch{20153, TQorErrorKind::Corruption};
inline constexpr TQorError PageListDeleteEmpty{20165, TQorErrorKind::Internal};
inline constexpr TQorError PageListDeleteMissing{20166, TQorErrorKind::Internal};
inline constexpr TQorError PageListLruMissing{20167, TQorErrorKind::Internal};
inline constexpr TQorError SessionIDInvalid{20186, TQorErrorKind::Misuse};
inline constexpr TQorError PageReadFailed{20299, TQorErrorKind::IO};
// Shared by three places: a named file, a temporary stream, a temporary name.
inline constexpr TQorError FileCreateFailed{10104, TQorErrorKind::IO};
inline constexpr TQorError FileOpenFailed{10105, TQorErrorKind::IO};
inline constexpr TQorError StreamSaveBlockSizeZero{10418, TQorErrorKind::Misuse};
inline constexpr TQorError StreamLoadBlockSizeZero{10419, TQorErrorKind::Misuse};
// Shared by four places of the tree walks.
inline constexpr TQorError IndexPageEmpty{20025, TQorErrorKind::Corruption};
// Shared by three places: two tree walks and the record index.
inline constexpr TQorError IndexPositionInvalid{20069, TQorErrorKind::Misuse};
// Shared by two places: a tree walk and the key-path comparison (20052 is its second check).
inline constexpr TQorError IndexKeyPathInvalid{20051, TQorErrorKind::Misuse};
// Shared by two places: a tree walk and the record index.
inline constexpr TQorError IndexPositionEmpty{20068, TQorErrorKind::Misuse};
// Shared by three places of the index page.
inline constexpr TQorError IndexRecordBufferNil{20044, TQorErrorKind::Misuse};
// Shared by three places, one per value kind.
inline constexpr TQorError ValueCopyFailed{30054, TQorErrorKind::Resource};
// Shared by two places: a conversion and a comparison.
inline constexpr TQorError ValueNull{30140, TQorErrorKind::Misuse};
// Shared by two places: a failed free and a nil pointer.
inline constexpr TQorError FreeMemFailed{30138, TQorErrorKind::Misuse};

// Codes of the checks this engine adds on its own. Each is unique; a new check takes the next
// free number here.
inline constexpr TQorError FieldSizeOutOfRange{
    40001, TQorErrorKind::Constraint};  // a field size that is negative or too big
inline constexpr TQorError DateTimeOutOfRange{
    40002, TQorErrorKind::Constraint};  // a date-time beyond the engine date's range

// Engine arrays, key paths and the page manager (from 40101).
inline constexpr TQorError IntegerArrayDeleteOutOfRange{40101, TQorErrorKind::Misuse};
inline constexpr TQorError IntegerArrayMoveOutOfRange{40102, TQorErrorKind::Misuse};
inline constexpr TQorError IntegerArrayCopyOutOfRange{40103, TQorErrorKind::Misuse};
inline constexpr TQorError BitsArrayNegativeSize{40104, TQorErrorKind::Misuse};
inline constexpr TQorError BitsArrayStoredSizeInvalid{40105, TQorErrorKind::Corruption};
inline constexpr TQorError KeyPathTooDeep{40106, TQorErrorKind::Corruption};
inline constexpr TQorError KeyPathLevelOutOfRange{40107, TQorErrorKind::Misuse};
inline constexpr TQorError KeyPathRecNoOverflow{40108, TQorErrorKind::Resource};
inline constexpr TQorError KeyPathInvalidEntriesPerPage{40109, TQorErrorKind::Misuse};
inline constexpr TQorError PageListDuplicate{40110, TQorErrorKind::Internal};
inline constexpr TQorError CodeStreamWriteFailed{40111, TQorErrorKind::IO};
// A change asked of a page manager whose storage failed during a commit.
inline constexpr TQorError PageManagerFailed{40112, TQorErrorKind::IO};

// Streams, compressed BLOBs and stored values (from 40201).
// A memory stream asked to hold more than a signed 32-bit size.
inline constexpr TQorError MemoryStreamTooLarge{40201, TQorErrorKind::Resource};
// An existing compressed BLOB whose block size is 0 or negative.
inline constexpr TQorError BlobBlockSizeInvalid{40202, TQorErrorKind::Corruption};
// A stored block header whose compressed size or distance to the next header is impossible.
inline constexpr TQorError BlobHeaderInvalid{40203, TQorErrorKind::Corruption};
// A stored block header whose uncompressed size does not fit its place in the BLOB.
inline constexpr TQorError BlobHeaderSizeInvalid{40204, TQorErrorKind::Corruption};
// A block count that does not match the BLOB's size.
inline constexpr TQorError BlobBlockCountInvalid{40205, TQorErrorKind::Corruption};
// A stored value whose type byte is none of the storage types.
inline constexpr TQorError StoredValueTypeInvalid{40206, TQorErrorKind::Corruption};
// A stored value whose size is negative or passes the bytes left in its stream.
inline constexpr TQorError StoredValueSizeInvalid{40207, TQorErrorKind::Corruption};
// A file the system refused to read, write, position or flush.
inline constexpr TQorError FileReadFailed{40208, TQorErrorKind::IO};
inline constexpr TQorError FileWriteFailed{40209, TQorErrorKind::IO};
inline constexpr TQorError FileSeekFailed{40210, TQorErrorKind::IO};
inline constexpr TQorError FileSyncFailed{40211, TQorErrorKind::IO};

// Checks of stored metadata this engine adds.
inline constexpr TQorError StoredMetadataCountInvalid{
    40301, TQorErrorKind::Corruption};  // a count past the bytes present
inline constexpr TQorError StoredMetadataTextInvalid{
    40302, TQorErrorKind::Corruption};  // a text whose m is not n + 1
inline constexpr TQorError MetadataItemNumberInvalid{
    40303, TQorErrorKind::Misuse};  // a position outside a list
inline constexpr TQorError MetadataClassMismatch{
    40304, TQorErrorKind::Misuse};  // a definition of another class
inline constexpr TQorError StoredMetadataTypeInvalid{
    40305, TQorErrorKind::Corruption};  // an unknown stored type byte

// Checks of index pages and key layouts this engine adds.
inline constexpr TQorError IndexPageInvalid{
    40311, TQorErrorKind::Corruption};  // a stored page that breaks the layout
inline constexpr TQorError IndexKeyPartInvalid{40312,
                                               TQorErrorKind::Misuse};  // a negative indexed size
inline constexpr TQorError IndexPageTooSmall{
    40313, TQorErrorKind::Misuse};  // fewer than three entries a page
inline constexpr TQorError IndexEntryRangeInvalid{
    40314, TQorErrorKind::Corruption};  // entries outside a page

// Checks of the page directories this engine adds (from 40351).
inline constexpr TQorError PageValueOutOfRange{
    40351, TQorErrorKind::Misuse};  // a value below 0 or past 65535
inline constexpr TQorError PageDirectoryInvalid{
    40352, TQorErrorKind::Corruption};  // a walk meets pages out of order
inline constexpr TQorError PageDirectoryRecNo{40353,
                                              TQorErrorKind::Misuse};  // a negative record number

// Checks of the cursor interface and the record index (from 40501).
inline constexpr TQorError WriteFieldRecordBufferNil{
    40501, TQorErrorKind::Misuse};  // writing into no record buffer
inline constexpr TQorError WriteFieldOutsideRecord{
    40502, TQorErrorKind::Misuse};  // a field past the table's record
inline constexpr TQorError BitmapRecNoOverflow{
    40503, TQorErrorKind::Resource};  // a bitmap number past 32 bits
inline constexpr TQorError IndexRecNoInvalid{40504,
                                             TQorErrorKind::Misuse};  // a record number 0 or below
inline constexpr TQorError IndexPositionPastPage{
    40505, TQorErrorKind::Corruption};  // a path entry past its page
inline constexpr TQorError IndexLevelWalkTooLong{
    40506, TQorErrorKind::Corruption};  // a leaf walk that never ends
inline constexpr TQorError SessionObjectNil{40507,
                                            TQorErrorKind::Misuse};  // no object given to a session
inline constexpr TQorError CursorRecordBufferNil{
    40508, TQorErrorKind::Misuse};  // a cursor without a record buffer
inline constexpr TQorError IndexPageManagerNil{
    40509, TQorErrorKind::Misuse};  // an index manager without pages
inline constexpr TQorError IndexPositionDepthInvalid{
    40510, TQorErrorKind::Corruption};  // a path that ends above a leaf
inline constexpr TQorError IndexNoRootOnDelete{
    40511, TQorErrorKind::Misuse};  // a delete from an index without tree
inline constexpr TQorError IndexNoCursorFactory{
    40512, TQorErrorKind::Misuse};  // an index build without a cursor
inline constexpr TQorError IndexCursorBufferNil{
    40513, TQorErrorKind::Misuse};  // an index change without a record
inline constexpr TQorError IndexNoRootOnUpdate{
    40514, TQorErrorKind::Misuse};  // an update of an index without tree
inline constexpr TQorError IndexTableDataNil{40515,
                                             TQorErrorKind::Misuse};  // an index without its table
inline constexpr TQorError IndexNoRootOnPosition{
    40516, TQorErrorKind::Misuse};  // a position read without tree
inline constexpr TQorError IndexNoRootOnScan{
    40517, TQorErrorKind::Misuse};  // a scan of an index without tree

// Checks of tree walks over damaged index pages (from 40601).
inline constexpr TQorError IndexPageReachedTwice{
    40601, TQorErrorKind::Corruption};  // a page two nodes name as their child

}  // namespace qor::err
