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

// The record search of a table.
inline constexpr const char* NoActiveIndexForKeySearch =
    "No active index is set for Key search. Set Table.IndexName to the index on search fields.";
inline constexpr const char* InvalidConditionNumber = "Invalid condition number = %d, count = %d";
inline constexpr const char* CannotFindRecordPosition =
    "Cannot find record position in index %d, RecordID = %d %d";
inline constexpr const char* InvalidBitmapRecNo = "Invalid bitmap record number = %d";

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
inline constexpr const char* BlobValueTooLarge =
    "BLOB value of %d bytes is larger than a value can hold (%d bytes)";

inline constexpr const char* StoredCountInvalid = "Invalid stored count = %d, bytes left = %d";
inline constexpr const char* StoredTextInvalid =
    "Invalid stored text. Stored size = %d, text length = %d";
inline constexpr const char* MetadataClassMismatch = "Cannot use %s as %s";
inline constexpr const char* StoredTypeInvalid = "Invalid stored type = %d";

// SQL expressions: the checks the native codes lack.
inline constexpr const char* ExprNoSubqueries = "Subqueries are not available here";
inline constexpr const char* ExprIntegerOverflow = "Integer overflow in '%s'";
inline constexpr const char* ExprMathDomain = "Invalid argument for function '%s'";
inline constexpr const char* ExprMathRange = "Result of function '%s' out of range";
inline constexpr const char* ExprRoundModeExpected =
    "Rounding mode expected, but '%s' found at line %d, column %d";
inline constexpr const char* ExprUnexpectedToken =
    "Unexpected token '%s' found at line %d, column %d";
inline constexpr const char* ExprTokenExpected =
    "Token '%s' expected, but '%s' found at line %d, column %d";
inline constexpr const char* ExprIntegerLiteralTooLarge =
    "Integer literal '%s' out of range at line %d, column %d";
inline constexpr const char* ExprRealLiteralOutOfRange =
    "Real literal '%s' out of range at line %d, column %d";
inline constexpr const char* ExprMalformedNumber = "Malformed number '%s' at line %d, column %d";
inline constexpr const char* ExprNestingTooDeep =
    "Expression nested too deeply at line %d, column %d";
inline constexpr const char* ExprOperandExpected =
    "Operand expected, but '%s' found at line %d, column %d";
inline constexpr const char* ExprEvaluationFailed = "Expression evaluation failed: %s";
inline constexpr const char* ExprNoAutoincTables = "LASTAUTOINC is not available here";
// The SQL lexer and date pictures.
inline constexpr const char* MissingRightParenthesis = "Missing symbol ')' at line %d, column %d";
inline constexpr const char* UnexpectedRightParenthesis =
    "Unexpected symbol ')' found at line %d, column %d";
inline constexpr const char* UnterminatedString = "Unterminated string at line %d, column %d";
inline constexpr const char* InvalidNumericSymbol =
    "Invalid numeric symbol '%s' at line %d, column %d";
inline constexpr const char* ParameterValueNotFound = "Value for parameter '%s' not found";
inline constexpr const char* AmPmExpected = "AM/PM word expected, but '%s' found";
inline constexpr const char* LexerNoCommand = "No SQL command to add a token to";

// Table and database objects, field, index and constraint managers.
inline constexpr const char* NoFieldsSpecified = "Error creating table - no fields were specified";
inline constexpr const char* CannotDeleteOpenTable =
    "Cannot delete table '%s'. Table is open by another dataset";
inline constexpr const char* CannotRenameOpenTable =
    "Cannot rename table '%s'. Table is open by another dataset";
inline constexpr const char* FieldAlreadyExists =
    "Cannot rename field '%s'. Field '%s' already exists";
inline constexpr const char* CannotFindIndexByID = "Cannot find index by ID = %d";
inline constexpr const char* FieldNoNotFound = "Field #%d not found";
inline constexpr const char* AutoincMaxValueExceeded = "Autoinc max value exceeded for field '%s'";
inline constexpr const char* NoSequenceLastValue =
    "No SequenceLastValue in session for sequence '%s'. Call GetNextVal first";
inline constexpr const char* BlobBlockSizeZero = "BLOB block size should be > 0 for field %s";
inline constexpr const char* IndexNotFound = "Index not found";
inline constexpr const char* IndexNameNotFound = "Index '%s' not found";
inline constexpr const char* ConstraintNotNull =
    "Constraint '%s' violated. Value in field '%s' cannot be null";
inline constexpr const char* PrimaryKeyDuplicate =
    "Primary Key constraint '%s' violated. Duplicate found.";
inline constexpr const char* UniqueDuplicate = "Constraint unique '%s' violated. Duplicate found.";
inline constexpr const char* ConstraintLower =
    "Constraint '%s' violated. Value in field '%s' cannot be lower than '%s'";
inline constexpr const char* ConstraintGreater =
    "Constraint '%s' violated. Value in field '%s' cannot be greater than '%s'";
inline constexpr const char* MostUpdatedInvalid =
    "Invalid autoincrement block: %d values stored for %d fields, %d bytes left";
inline constexpr const char* AutoincOutOfRange = "Autoincrement value %s does not fit field '%s'";
inline constexpr const char* FieldValueOutOfRange = "Value %s out of range for field '%s' (%s)";
inline constexpr const char* BitmapTooLarge = "Record bitmap of %s bits is too large";
inline constexpr const char* SearchNotBuilt = "Record search is not available";
inline constexpr const char* ReadOnlyStream = "Cannot write to read only stream";
inline constexpr const char* BitmapOfOtherKind = "The cursor's record bitmap is not the table's";

// Dataset components: field and index definitions, dataset buffers.
inline constexpr const char* InvalidIndexName = "Invalid index name '%s'";
inline constexpr const char* DefinitionIndexOutOfRange =
    "Definition index %d out of range (count %d)";
inline constexpr const char* DefinitionNil = "A definition cannot be nil";
inline constexpr const char* MaxIndexedSizeInvalid =
    "Invalid maximum indexed size '%s': a number from 1 to 65535 is expected";

inline constexpr const char* DatasetNotInEditMode = "Dataset not in edit or insert mode";
inline constexpr const char* DatasetCannotRetrieveRecord = "Cannot retrieve record";
inline constexpr const char* DatasetNotOpened = "Dataset is not opened";
inline constexpr const char* DatasetNotInInsertOrEdit = "Dataset is not in insert or edit mode";
inline constexpr const char* DatasetReadOnly = "Dataset is in read only mode";
inline constexpr const char* CannotFindIndex = "Cannot find index %s";
inline constexpr const char* ErrorCreatingTableHandle = "Error creating table handle";
inline constexpr const char* FieldNotInCurrentIndex = "Field %s is not in the current index";
inline constexpr const char* CursorOperationFailed = "%s";
inline constexpr const char* OperationInTransaction =
    "Cannot perform '%s' operation on a database in transaction";
inline constexpr const char* MissingFieldName = "Missing field name. FieldNo=%d, table '%s'";
inline constexpr const char* CannotCreateTableWithField =
    "Cannot create table '%s' with field: %s %s(%d)";
inline constexpr const char* InvalidBlobCompressionMode =
    "Invalid BlobCompressionMode (must be in 1..9 range) for blob field '%s'. Cannot create "
    "table '%s'";
inline constexpr const char* CannotAccessTableExclusive =
    "Cannot access table '%s' in exclusive mode. Table is open by another user";
inline constexpr const char* CannotLocateClosed = "Cannot perform LOCATE on a closed dataset";

}  // namespace qor::msg

namespace qor::err {

// Native codes named for the place that raises them, with their kind. Some places share one
// code: each such constant says where. Places that read or write a stored form through the
// checked stream helpers (Streams.h) pass their own constant there, with the kind of a short
// read (Corruption) or of a short write or missed position (IO).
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

// Tree walks and B-tree pages.
// Shared by two places: a node naming a negative child and a leaf walk whose sibling link is
// missing where the level above goes on.
inline constexpr TQorError IndexChildPageMissing{20070, TQorErrorKind::Corruption};
inline constexpr TQorError IndexPriorSiblingMissing{20071, TQorErrorKind::Corruption};
inline constexpr TQorError IndexNodeInsertOnLeaf{20020, TQorErrorKind::Internal};
inline constexpr TQorError IndexNodeDeleteOnLeaf{20024, TQorErrorKind::Internal};
inline constexpr TQorError IndexPageOutOfOrder{20028, TQorErrorKind::Corruption};
inline constexpr TQorError IndexNodeKeysOutOfOrder{20029, TQorErrorKind::Corruption};
inline constexpr TQorError IndexChildAboveKey{20030, TQorErrorKind::Corruption};
inline constexpr TQorError IndexChildBelowKey{20031, TQorErrorKind::Corruption};
inline constexpr TQorError IndexChildDuplicateAcross{20194, TQorErrorKind::Corruption};
inline constexpr TQorError IndexCircularLinks{20032, TQorErrorKind::Corruption};
inline constexpr TQorError IndexLeftLinkInvalid{20033, TQorErrorKind::Corruption};
inline constexpr TQorError IndexRightLinkInvalid{20034, TQorErrorKind::Corruption};
inline constexpr TQorError IndexKeyPathPageDiffers{20052, TQorErrorKind::Misuse};
inline constexpr TQorError IndexFieldDefsNil{20045, TQorErrorKind::Misuse};
inline constexpr TQorError IndexFieldNotFound{20043, TQorErrorKind::Misuse};
inline constexpr TQorError IndexBlobField{20295, TQorErrorKind::Unsupported};
// The record an index entry names cannot be read: the index and its table disagree.
inline constexpr TQorError IndexRecordUnreadable{20170, TQorErrorKind::Corruption};

// The record index.
// An index without a tree, one code per operation. 20121 is shared by two places: the index's
// record count and the distinct filter of a bitmap.
inline constexpr TQorError IndexNoRootOnDrop{20119, TQorErrorKind::Misuse};
inline constexpr TQorError IndexNoRootOnEmpty{20120, TQorErrorKind::Misuse};
inline constexpr TQorError IndexNoRootOnCount{20121, TQorErrorKind::Misuse};
inline constexpr TQorError IndexNoRootOnFirst{20122, TQorErrorKind::Misuse};
inline constexpr TQorError IndexNoRootOnGetRecord{20123, TQorErrorKind::Misuse};
inline constexpr TQorError IndexNoRootOnMove{20124, TQorErrorKind::Misuse};
inline constexpr TQorError IndexNoRootOnEstimate{20125, TQorErrorKind::Misuse};
inline constexpr TQorError IndexNoRootOnFind{20126, TQorErrorKind::Misuse};
inline constexpr TQorError IndexNoRootOnCurrent{20127, TQorErrorKind::Misuse};
inline constexpr TQorError IndexNoRootOnRecordPosition{20293, TQorErrorKind::Misuse};
inline constexpr TQorError IndexComparePositionNil{10384, TQorErrorKind::Misuse};
inline constexpr TQorError IndexComparePosition2Nil{10385, TQorErrorKind::Misuse};
inline constexpr TQorError IndexGetRecordCurrent{20053, TQorErrorKind::Misuse};
inline constexpr TQorError IndexRecNoOnEmpty{20074, TQorErrorKind::Misuse};
inline constexpr TQorError IndexRecNoPastEnd{20075, TQorErrorKind::Misuse};
inline constexpr TQorError IndexBitmapNil{20076, TQorErrorKind::Misuse};
inline constexpr TQorError IndexSearchInfoNil{20077, TQorErrorKind::Misuse};
inline constexpr TQorError IndexSearchRestarted{20078, TQorErrorKind::Misuse};
// The entry of a record being deleted or changed is not in the index: index and table disagree.
inline constexpr TQorError IndexDeleteEntryMissing{20027, TQorErrorKind::Corruption};
inline constexpr TQorError IndexUpdateEntryMissing{20250, TQorErrorKind::Corruption};

// Page directories.
inline constexpr TQorError PageDirNoRootOnFirst{20115, TQorErrorKind::Misuse};
inline constexpr TQorError PageDirNoRootOnLast{20116, TQorErrorKind::Misuse};
inline constexpr TQorError PageDirNoRootOnFind{20117, TQorErrorKind::Misuse};
inline constexpr TQorError PageDirNoRootOnAdd{20118, TQorErrorKind::Misuse};
inline constexpr TQorError PageDirNoRootOnUpdate{20110, TQorErrorKind::Misuse};
inline constexpr TQorError PageDirNextPositionEmpty{20099, TQorErrorKind::Misuse};
inline constexpr TQorError PageDirPriorPositionEmpty{20101, TQorErrorKind::Misuse};
inline constexpr TQorError PageDirNextSiblingMissing{20100, TQorErrorKind::Corruption};
inline constexpr TQorError PageDirPriorSiblingMissing{20102, TQorErrorKind::Corruption};
// Shared by three places that read an entry's value or page number at a position.
inline constexpr TQorError PageDirEntryPositionInvalid{20107, TQorErrorKind::Misuse};
inline constexpr TQorError PageDirSetValuePositionInvalid{20108, TQorErrorKind::Misuse};
inline constexpr TQorError PageDirEntryPagePositionInvalid{20103, TQorErrorKind::Misuse};
inline constexpr TQorError PageDirValueFull{20106, TQorErrorKind::Resource};
inline constexpr TQorError PageDirUpdateUnknownPage{20111, TQorErrorKind::Misuse};
// The directory counts fewer records on a page than are taken off it.
inline constexpr TQorError PageDirValueTooSmall{20112, TQorErrorKind::Corruption};
inline constexpr TQorError PageDirNextUnknownPage{20104, TQorErrorKind::Misuse};
inline constexpr TQorError PageDirPriorUnknownPage{20105, TQorErrorKind::Misuse};
inline constexpr TQorError PageDirRecNoPastEnd{20113, TQorErrorKind::Misuse};
inline constexpr TQorError PageDirRecNoUnknownPage{20114, TQorErrorKind::Misuse};
inline constexpr TQorError PageDirCountMismatch{20292, TQorErrorKind::Corruption};

// Metadata definitions.
inline constexpr TQorError FieldDefAdvancedTypeUnsupported{30007, TQorErrorKind::Unsupported};
inline constexpr TQorError FieldDefBaseTypeUnsupported{30008, TQorErrorKind::Unsupported};
inline constexpr TQorError IndexColumnsAscDescLength{10278, TQorErrorKind::Misuse};
inline constexpr TQorError IndexColumnsCaseLength{10279, TQorErrorKind::Misuse};
inline constexpr TQorError MetaDefsCannotCreate{30339, TQorErrorKind::Internal};
inline constexpr TQorError FieldDefsDuplicateName{10424, TQorErrorKind::Constraint};
inline constexpr TQorError IndexDefsFieldNamesNil{10389, TQorErrorKind::Misuse};
inline constexpr TQorError IndexDefsAscDescNil{10390, TQorErrorKind::Misuse};
inline constexpr TQorError IndexDefsCaseNil{10391, TQorErrorKind::Misuse};
inline constexpr TQorError IndexDefsAscDescLength{10276, TQorErrorKind::Misuse};
inline constexpr TQorError IndexDefsCaseLength{10277, TQorErrorKind::Misuse};
// Shared by two places of one copy: the check of the source's type and the list that makes it.
inline constexpr TQorError ConstraintCopyUnsupported{30035, TQorErrorKind::Unsupported};
// A stored constraint whose type byte is none of the constraint types.
inline constexpr TQorError StoredConstraintTypeUnknown{30316, TQorErrorKind::Corruption};

// The cursor interface.
inline constexpr TQorError ReadFieldNumberInvalid{10000, TQorErrorKind::Misuse};
inline constexpr TQorError ReadFieldOutsideRecord{10002, TQorErrorKind::Misuse};
inline constexpr TQorError ReadFieldRecordBufferNil{10003, TQorErrorKind::Misuse};
inline constexpr TQorError WriteFieldNumberInvalid{10004, TQorErrorKind::Misuse};
inline constexpr TQorError GetFieldDataNumberInvalid{10005, TQorErrorKind::Misuse};
inline constexpr TQorError SetFieldDataNumberInvalid{10006, TQorErrorKind::Misuse};
inline constexpr TQorError GetFieldValueDirectNumberInvalid{20191, TQorErrorKind::Misuse};
inline constexpr TQorError GetFieldValueNumberInvalid{10317, TQorErrorKind::Misuse};
inline constexpr TQorError SetFieldValueDirectNumberInvalid{20192, TQorErrorKind::Misuse};
inline constexpr TQorError SetFieldValueNumberInvalid{20193, TQorErrorKind::Misuse};
inline constexpr TQorError RenameFieldNotFound{30345, TQorErrorKind::Misuse};
inline constexpr TQorError RenameFieldExists{30346, TQorErrorKind::Constraint};
inline constexpr TQorError ProjectionListLengths{10321, TQorErrorKind::Misuse};
inline constexpr TQorError ProjectionEmpty{10322, TQorErrorKind::Misuse};
inline constexpr TQorError ProjectionFieldNotFound{10323, TQorErrorKind::Misuse};

// Values, their conversion and comparison.
// A value longer than the buffer or field it is copied into.
inline constexpr TQorError ValueTooLong{20056, TQorErrorKind::Constraint};
inline constexpr TQorError ValueReadNull{30016, TQorErrorKind::Misuse};
inline constexpr TQorError VariantTypeUnsupported{30114, TQorErrorKind::Unsupported};
inline constexpr TQorError VariantFromTypeUnsupported{30113, TQorErrorKind::Unsupported};
inline constexpr TQorError VariantNegateNotNumeric{30123, TQorErrorKind::Misuse};
// One per operator: +, -, *, /.
inline constexpr TQorError VariantAddNotNumeric{30124, TQorErrorKind::Misuse};
inline constexpr TQorError VariantSubNotNumeric{30125, TQorErrorKind::Misuse};
inline constexpr TQorError VariantMulNotNumeric{30126, TQorErrorKind::Misuse};
inline constexpr TQorError VariantDivNotNumeric{30127, TQorErrorKind::Misuse};
// A division the values refuse (by zero, or overflowing).
inline constexpr TQorError VariantDivisionFailed{30128, TQorErrorKind::Constraint};
inline constexpr TQorError CompareAnswerUnknown{30045, TQorErrorKind::Internal};
inline constexpr TQorError WideCompareFailed{30046, TQorErrorKind::Internal};
inline constexpr TQorError CompareTypeUnknown{30047, TQorErrorKind::Unsupported};
inline constexpr TQorError CompareIncompatible{30044, TQorErrorKind::Unsupported};
inline constexpr TQorError CastWithoutRule{30052, TQorErrorKind::Unsupported};
// A value the conversion cannot take (a text that is no number, a number out of range).
inline constexpr TQorError CastFailed{30051, TQorErrorKind::Constraint};
inline constexpr TQorError ValueBufferTypeUnknown{30050, TQorErrorKind::Unsupported};
inline constexpr TQorError FieldTypeUnknown{30289, TQorErrorKind::Unsupported};

// Memory manager.
inline constexpr TQorError GetMemMethodUnknown{30340, TQorErrorKind::Misuse};
inline constexpr TQorError GetMemZeroSize{30286, TQorErrorKind::Misuse};
// Shared by two places: a block size out of range and an allocation the system refused.
inline constexpr TQorError GetMemFailed{30015, TQorErrorKind::Resource};
inline constexpr TQorError MemoryLimitExceeded{30004, TQorErrorKind::Resource};
inline constexpr TQorError FreeMemInvalidPointer{30001, TQorErrorKind::Misuse};
// A block written past its end by the engine's own code, found when freed.
inline constexpr TQorError MemoryOverrun{30137, TQorErrorKind::Internal};
inline constexpr TQorError ReallocMemInvalidPointer{30002, TQorErrorKind::Misuse};
inline constexpr TQorError ReallocMemFailed{30014, TQorErrorKind::Resource};
inline constexpr TQorError MemSizeInvalidPointer{30005, TQorErrorKind::Misuse};

// Engine arrays.
inline constexpr TQorError BitNoGetOutOfRange{10394, TQorErrorKind::Misuse};
inline constexpr TQorError BitNoSetOutOfRange{10395, TQorErrorKind::Misuse};
inline constexpr TQorError BitPositionOutOfRange{10428, TQorErrorKind::Misuse};
inline constexpr TQorError BitRankOutOfRange{10429, TQorErrorKind::Misuse};
inline constexpr TQorError BitsArrayBitsNil{10399, TQorErrorKind::Internal};
inline constexpr TQorError ScanConditionInvalid{10388, TQorErrorKind::Misuse};
// Shared by two places: a scan condition's and a compressed BLOB block header's number.
inline constexpr TQorError ItemNumberInvalid{10413, TQorErrorKind::Misuse};
inline constexpr TQorError ScanConditionNil{10414, TQorErrorKind::Internal};

// The record search of a table. 10414 is shared with ScanConditionNil.
inline constexpr TQorError SearchKeyWithoutIndex{20258, TQorErrorKind::Misuse};
inline constexpr TQorError SearchCostIndexNil{20058, TQorErrorKind::Internal};
inline constexpr TQorError SearchChooseIndexNil{20273, TQorErrorKind::Internal};
inline constexpr TQorError SearchConditionNoInvalid{10382, TQorErrorKind::Internal};
inline constexpr TQorError SearchCurrentRecordUnreadable{10387, TQorErrorKind::Internal};
inline constexpr TQorError SearchCurrentRecordOther{10415, TQorErrorKind::Internal};
inline constexpr TQorError SearchCurrentPositionNotFound{10386, TQorErrorKind::Internal};
inline constexpr TQorError SearchCurrentPositionOther{10414, TQorErrorKind::Internal};
inline constexpr TQorError SearchPositionNotFoundForMatch{10432, TQorErrorKind::Internal};

// Streams and compressed BLOBs.
inline constexpr TQorError StreamSaveReadShort{10146, TQorErrorKind::Corruption};
inline constexpr TQorError StreamSaveWriteShort{10147, TQorErrorKind::IO};
inline constexpr TQorError StreamLoadReadShort{10148, TQorErrorKind::Corruption};
inline constexpr TQorError StreamLoadWriteShort{10149, TQorErrorKind::IO};
// A stored BLOB without compression shorter than its size says.
inline constexpr TQorError BlobPlainTooShort{10081, TQorErrorKind::Corruption};
inline constexpr TQorError BlobHeadersPosition{10080, TQorErrorKind::IO};
// Shared by two places: a stored BLOB that ends inside a block header, checked and read.
inline constexpr TQorError BlobHeaderTruncated{10082, TQorErrorKind::Corruption};
inline constexpr TQorError BlobBlockTruncated{10086, TQorErrorKind::Corruption};
inline constexpr TQorError BlobBlockDecompress{10087, TQorErrorKind::Corruption};
inline constexpr TQorError BlobBlockSizeMismatch{10088, TQorErrorKind::Corruption};
inline constexpr TQorError BlobBlockChecksum{10089, TQorErrorKind::Corruption};
inline constexpr TQorError BlobBlockCompress{10085, TQorErrorKind::Internal};
// A read size that comes to 0 or less, only from headers whose sizes disagree.
inline constexpr TQorError BlobReadSizeInvalid{10090, TQorErrorKind::Corruption};
inline constexpr TQorError BlobExtendPosition{10091, TQorErrorKind::IO};
inline constexpr TQorError BlobExtendSize{10092, TQorErrorKind::IO};
inline constexpr TQorError BlobExtendWrite{10097, TQorErrorKind::IO};
inline constexpr TQorError BlobTruncateSize{10093, TQorErrorKind::IO};
inline constexpr TQorError BlobTruncateHeaderWrite{10095, TQorErrorKind::IO};
inline constexpr TQorError BlobTruncateDataWrite{10096, TQorErrorKind::IO};

// Stored forms read and written through the checked stream helpers (Streams.h), one code a
// place unless a constant says it is shared: a short read is stored data that ends early
// (Corruption), a short write or a missed position is IO.

// Bits arrays.
inline constexpr TQorError BitsArraySaveSizeWrite{10398, TQorErrorKind::IO};
inline constexpr TQorError BitsArraySaveCountWrite{10427, TQorErrorKind::IO};
inline constexpr TQorError BitsArraySaveBitsWrite{10400, TQorErrorKind::IO};
inline constexpr TQorError BitsArrayLoadSizeRead{10401, TQorErrorKind::Corruption};
inline constexpr TQorError BitsArrayLoadCountRead{10426, TQorErrorKind::Corruption};
inline constexpr TQorError BitsArrayLoadBitsRead{10402, TQorErrorKind::Corruption};

// Stored values.
inline constexpr TQorError VariantSaveTypeWrite{10179, TQorErrorKind::IO};
inline constexpr TQorError VariantSaveNullFlagWrite{10180, TQorErrorKind::IO};
inline constexpr TQorError VariantSaveSizeWrite{10181, TQorErrorKind::IO};
inline constexpr TQorError VariantSaveDataWrite{10182, TQorErrorKind::IO};
inline constexpr TQorError VariantLoadTypeRead{10183, TQorErrorKind::Corruption};
inline constexpr TQorError VariantLoadNullFlagRead{10184, TQorErrorKind::Corruption};
inline constexpr TQorError VariantLoadSizeRead{10185, TQorErrorKind::Corruption};
inline constexpr TQorError VariantLoadDataRead{10186, TQorErrorKind::Corruption};

// Compressed BLOBs.
inline constexpr TQorError BlobOpenPosition{10103, TQorErrorKind::IO};
inline constexpr TQorError BlobOpenPlainPosition{10079, TQorErrorKind::IO};
inline constexpr TQorError BlobNextHeaderPosition{10083, TQorErrorKind::IO};
inline constexpr TQorError BlobWriteBlockPosition{10099, TQorErrorKind::IO};
inline constexpr TQorError BlobAppendPosition{10102, TQorErrorKind::IO};
inline constexpr TQorError BlobTruncatePosition{10094, TQorErrorKind::IO};
// Shared by two places: a block written again and a block appended.
inline constexpr TQorError BlobBlockHeaderWrite{10100, TQorErrorKind::IO};
// Shared by the same two places.
inline constexpr TQorError BlobBlockDataWrite{10101, TQorErrorKind::IO};

// Metadata definitions, their lists and the NOT NULL and CHECK constraints. A "...Size" code is
// the size stored before a name (its length byte, or the size m = n + 1 where one comes first);
// a name's code covers its bytes and every size before them that has no code of its own.
inline constexpr TQorError MetaObjectSaveNameSizeWrite{10164, TQorErrorKind::IO};
inline constexpr TQorError MetaObjectSaveNameWrite{10165, TQorErrorKind::IO};
inline constexpr TQorError MetaObjectSaveIDWrite{10168, TQorErrorKind::IO};
inline constexpr TQorError MetaObjectLoadNameSizeRead{10166, TQorErrorKind::Corruption};
inline constexpr TQorError MetaObjectLoadNameRead{10167, TQorErrorKind::Corruption};
inline constexpr TQorError MetaObjectLoadIDRead{10169, TQorErrorKind::Corruption};
inline constexpr TQorError FieldDefSaveBaseTypeWrite{10170, TQorErrorKind::IO};
inline constexpr TQorError FieldDefSaveAdvancedTypeWrite{10171, TQorErrorKind::IO};
inline constexpr TQorError FieldDefSaveSizeWrite{10172, TQorErrorKind::IO};
inline constexpr TQorError FieldDefSaveBlobAlgorithmWrite{10175, TQorErrorKind::IO};
inline constexpr TQorError FieldDefSaveBlobModeWrite{10176, TQorErrorKind::IO};
inline constexpr TQorError FieldDefSaveBlobBlockSizeWrite{10177, TQorErrorKind::IO};
inline constexpr TQorError FieldDefSaveAutoincIncrementWrite{30412, TQorErrorKind::IO};
inline constexpr TQorError FieldDefSaveAutoincInitialValueWrite{30413, TQorErrorKind::IO};
inline constexpr TQorError FieldDefSaveAutoincMinValueWrite{30414, TQorErrorKind::IO};
inline constexpr TQorError FieldDefSaveAutoincMaxValueWrite{30415, TQorErrorKind::IO};
inline constexpr TQorError FieldDefSaveAutoincCycledWrite{30416, TQorErrorKind::IO};
inline constexpr TQorError FieldDefLoadBaseTypeRead{10187, TQorErrorKind::Corruption};
inline constexpr TQorError FieldDefLoadAdvancedTypeRead{10188, TQorErrorKind::Corruption};
inline constexpr TQorError FieldDefLoadSizeRead{10189, TQorErrorKind::Corruption};
inline constexpr TQorError FieldDefLoadBlobAlgorithmRead{10192, TQorErrorKind::Corruption};
inline constexpr TQorError FieldDefLoadBlobModeRead{10193, TQorErrorKind::Corruption};
inline constexpr TQorError FieldDefLoadBlobBlockSizeRead{10194, TQorErrorKind::Corruption};
inline constexpr TQorError FieldDefLoadAutoincIncrementRead{30407, TQorErrorKind::Corruption};
inline constexpr TQorError FieldDefLoadAutoincInitialValueRead{30408, TQorErrorKind::Corruption};
inline constexpr TQorError FieldDefLoadAutoincMinValueRead{30409, TQorErrorKind::Corruption};
inline constexpr TQorError FieldDefLoadAutoincMaxValueRead{30410, TQorErrorKind::Corruption};
inline constexpr TQorError FieldDefLoadAutoincCycledRead{30411, TQorErrorKind::Corruption};
inline constexpr TQorError IndexDefSaveTypeWrite{10344, TQorErrorKind::IO};
inline constexpr TQorError IndexDefSaveUniqueWrite{10345, TQorErrorKind::IO};
inline constexpr TQorError IndexDefSavePrimaryWrite{10346, TQorErrorKind::IO};
inline constexpr TQorError IndexDefSaveColumnCountWrite{10347, TQorErrorKind::IO};
inline constexpr TQorError IndexDefSaveRootPageWrite{10348, TQorErrorKind::IO};
inline constexpr TQorError IndexDefSaveColumnNameSizeWrite{10354, TQorErrorKind::IO};
inline constexpr TQorError IndexDefSaveColumnNameWrite{20169, TQorErrorKind::IO};
inline constexpr TQorError IndexDefSaveDescendingWrite{10355, TQorErrorKind::IO};
inline constexpr TQorError IndexDefSaveCaseInsensitiveWrite{10356, TQorErrorKind::IO};
inline constexpr TQorError IndexDefSaveMaxIndexedSizeWrite{10357, TQorErrorKind::IO};
inline constexpr TQorError IndexDefLoadTypeRead{10349, TQorErrorKind::Corruption};
inline constexpr TQorError IndexDefLoadUniqueRead{10350, TQorErrorKind::Corruption};
inline constexpr TQorError IndexDefLoadPrimaryRead{10351, TQorErrorKind::Corruption};
inline constexpr TQorError IndexDefLoadColumnCountRead{10352, TQorErrorKind::Corruption};
inline constexpr TQorError IndexDefLoadRootPageRead{10353, TQorErrorKind::Corruption};
inline constexpr TQorError IndexDefLoadColumnNameSizeRead{10358, TQorErrorKind::Corruption};
inline constexpr TQorError IndexDefLoadColumnNameRead{20168, TQorErrorKind::Corruption};
inline constexpr TQorError IndexDefLoadDescendingRead{10359, TQorErrorKind::Corruption};
inline constexpr TQorError IndexDefLoadCaseInsensitiveRead{10360, TQorErrorKind::Corruption};
inline constexpr TQorError IndexDefLoadMaxIndexedSizeRead{10361, TQorErrorKind::Corruption};
inline constexpr TQorError UniqueSaveSchemaIDWrite{30313, TQorErrorKind::IO};
inline constexpr TQorError UniqueSaveTableIDWrite{30314, TQorErrorKind::IO};
inline constexpr TQorError UniqueSaveIndexIDWrite{30315, TQorErrorKind::IO};
inline constexpr TQorError UniqueSaveSchemaNameWrite{30318, TQorErrorKind::IO};
inline constexpr TQorError UniqueSaveTableNameWrite{30319, TQorErrorKind::IO};
inline constexpr TQorError UniqueSaveIndexNameWrite{30320, TQorErrorKind::IO};
inline constexpr TQorError UniqueSaveColumnCountWrite{30323, TQorErrorKind::IO};
// Shared by two places: a column's id and its name.
inline constexpr TQorError UniqueSaveColumnWrite{30324, TQorErrorKind::IO};
inline constexpr TQorError UniqueLoadSchemaIDRead{30303, TQorErrorKind::Corruption};
inline constexpr TQorError UniqueLoadTableIDRead{30304, TQorErrorKind::Corruption};
inline constexpr TQorError UniqueLoadIndexIDRead{30305, TQorErrorKind::Corruption};
inline constexpr TQorError UniqueLoadSchemaNameSizeRead{30306, TQorErrorKind::Corruption};
inline constexpr TQorError UniqueLoadSchemaNameRead{30307, TQorErrorKind::Corruption};
inline constexpr TQorError UniqueLoadTableNameSizeRead{30308, TQorErrorKind::Corruption};
inline constexpr TQorError UniqueLoadTableNameRead{30309, TQorErrorKind::Corruption};
inline constexpr TQorError UniqueLoadIndexNameSizeRead{30310, TQorErrorKind::Corruption};
inline constexpr TQorError UniqueLoadIndexNameRead{30311, TQorErrorKind::Corruption};
inline constexpr TQorError UniqueLoadColumnCountRead{30312, TQorErrorKind::Corruption};
inline constexpr TQorError UniqueLoadColumnIDRead{30317, TQorErrorKind::Corruption};
inline constexpr TQorError UniqueLoadColumnNameSizeRead{30321, TQorErrorKind::Corruption};
inline constexpr TQorError UniqueLoadColumnNameRead{30322, TQorErrorKind::Corruption};
inline constexpr TQorError MetaDefsLoadCountRead{10159, TQorErrorKind::Corruption};
// Shared by two places: the count of any list and the constraint list's own.
inline constexpr TQorError MetaDefsSaveCountWrite{10158, TQorErrorKind::IO};
inline constexpr TQorError IndexDefsSaveCountWrite{10343, TQorErrorKind::IO};
inline constexpr TQorError ConstraintDefsSaveTypeWrite{10219, TQorErrorKind::IO};
inline constexpr TQorError ConstraintDefsLoadTypeRead{10220, TQorErrorKind::Corruption};
inline constexpr TQorError NotNullSaveSchemaIDWrite{10240, TQorErrorKind::IO};
inline constexpr TQorError NotNullSaveTableIDWrite{10241, TQorErrorKind::IO};
inline constexpr TQorError NotNullSaveColumnIDWrite{10242, TQorErrorKind::IO};
inline constexpr TQorError NotNullSaveSchemaNameSizeWrite{10243, TQorErrorKind::IO};
inline constexpr TQorError NotNullSaveSchemaNameWrite{10244, TQorErrorKind::IO};
inline constexpr TQorError NotNullSaveTableNameSizeWrite{10245, TQorErrorKind::IO};
inline constexpr TQorError NotNullSaveTableNameWrite{10246, TQorErrorKind::IO};
inline constexpr TQorError NotNullSaveColumnNameSizeWrite{10247, TQorErrorKind::IO};
inline constexpr TQorError NotNullSaveColumnNameWrite{10248, TQorErrorKind::IO};
inline constexpr TQorError NotNullLoadSchemaIDRead{10249, TQorErrorKind::Corruption};
inline constexpr TQorError NotNullLoadTableIDRead{10250, TQorErrorKind::Corruption};
inline constexpr TQorError NotNullLoadColumnIDRead{10251, TQorErrorKind::Corruption};
inline constexpr TQorError NotNullLoadSchemaNameSizeRead{10252, TQorErrorKind::Corruption};
inline constexpr TQorError NotNullLoadSchemaNameRead{10253, TQorErrorKind::Corruption};
inline constexpr TQorError NotNullLoadTableNameSizeRead{10254, TQorErrorKind::Corruption};
inline constexpr TQorError NotNullLoadTableNameRead{10255, TQorErrorKind::Corruption};
inline constexpr TQorError NotNullLoadColumnNameSizeRead{10256, TQorErrorKind::Corruption};
inline constexpr TQorError NotNullLoadColumnNameRead{10257, TQorErrorKind::Corruption};
inline constexpr TQorError CheckSaveSchemaIDWrite{10221, TQorErrorKind::IO};
inline constexpr TQorError CheckSaveTableIDWrite{10222, TQorErrorKind::IO};
inline constexpr TQorError CheckSaveColumnIDWrite{10223, TQorErrorKind::IO};
inline constexpr TQorError CheckSaveSchemaNameSizeWrite{10224, TQorErrorKind::IO};
inline constexpr TQorError CheckSaveSchemaNameWrite{10225, TQorErrorKind::IO};
inline constexpr TQorError CheckSaveTableNameSizeWrite{10226, TQorErrorKind::IO};
inline constexpr TQorError CheckSaveTableNameWrite{10227, TQorErrorKind::IO};
inline constexpr TQorError CheckSaveColumnNameSizeWrite{10228, TQorErrorKind::IO};
inline constexpr TQorError CheckSaveColumnNameWrite{10229, TQorErrorKind::IO};
inline constexpr TQorError CheckLoadSchemaIDRead{10230, TQorErrorKind::Corruption};
inline constexpr TQorError CheckLoadTableIDRead{10231, TQorErrorKind::Corruption};
inline constexpr TQorError CheckLoadColumnIDRead{10232, TQorErrorKind::Corruption};
inline constexpr TQorError CheckLoadSchemaNameSizeRead{10233, TQorErrorKind::Corruption};
inline constexpr TQorError CheckLoadSchemaNameRead{10234, TQorErrorKind::Corruption};
inline constexpr TQorError CheckLoadTableNameSizeRead{10235, TQorErrorKind::Corruption};
inline constexpr TQorError CheckLoadTableNameRead{10236, TQorErrorKind::Corruption};
inline constexpr TQorError CheckLoadColumnNameSizeRead{10237, TQorErrorKind::Corruption};
inline constexpr TQorError CheckLoadColumnNameRead{10238, TQorErrorKind::Corruption};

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
// A write whose end would pass the largest position a stream can count.
inline constexpr TQorError StreamWriteEndTooLarge{40212, TQorErrorKind::Misuse};
// A BLOB or memo read whole into a value whose size passes a value's signed 32-bit size, or a
// compressed BLOB that a write or a larger size would grow past it.
inline constexpr TQorError BlobValueTooLarge{40213, TQorErrorKind::Resource};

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

// Checks of the record search (from 40901).
inline constexpr TQorError SearchIndexNil{
    40901, TQorErrorKind::Internal};  // an index the search needs that cannot be opened
inline constexpr TQorError SearchBitmapRecNoInvalid{
    40902, TQorErrorKind::Misuse};  // a bitmap number 0 or below, or past 32 bits

// Checks of tree walks over damaged index pages (from 40601).
inline constexpr TQorError IndexPageReachedTwice{
    40601, TQorErrorKind::Corruption};  // a page two nodes name as their child

// Checks of the SQL expression layer that its native codes lack (from 40751).
inline constexpr TQorError ExprNoSubqueries{
    40751, TQorErrorKind::Unsupported};  // a subquery where no query layer is registered
inline constexpr TQorError ExprIntegerOverflow{
    40752, TQorErrorKind::Constraint};  // a sum or result past its integer width
inline constexpr TQorError ExprMathDomain{
    40753, TQorErrorKind::Constraint};  // LOG(0), SQRT(-1), ACOS(2), RAND(0)
inline constexpr TQorError ExprMathRange{
    40754, TQorErrorKind::Constraint};  // POWER, CEIL, FLOOR, ROUND past their result type
inline constexpr TQorError ExprRoundModeExpected{
    40755, TQorErrorKind::Constraint};  // ROUND's third argument not one of the nine modes
inline constexpr TQorError ExprTrailingTokens{
    40756, TQorErrorKind::Constraint};  // a filter or default with tokens after its end
inline constexpr TQorError ExprTokenExpected{
    40757, TQorErrorKind::Constraint};  // a ")" the grammar needs but does not check
inline constexpr TQorError ExprIntegerLiteralTooLarge{
    40758, TQorErrorKind::Constraint};  // a number literal past its range, or malformed
inline constexpr TQorError ExprNestingTooDeep{
    40759, TQorErrorKind::Resource};  // an expression nested past the parser's bound
inline constexpr TQorError ExprOperandExpected{
    40760, TQorErrorKind::Constraint};  // nothing after "||", "*", "/", or an item of a list
inline constexpr TQorError ExprEvaluationFailed{
    40762, TQorErrorKind::Constraint};  // a value the class library's routines refused
inline constexpr TQorError ExprNoAutoincTables{
    40761, TQorErrorKind::Unsupported};  // LASTAUTOINC where no table layer is registered
// The SQL lexer and date pictures. Syntax faults of a text are Misuse: the caller's input.
inline constexpr TQorError LexerMissingRightParenthesis{30059, TQorErrorKind::Misuse};
inline constexpr TQorError LexerUnexpectedRightParenthesis{30060, TQorErrorKind::Misuse};
inline constexpr TQorError LexerUnterminatedString{30061, TQorErrorKind::Misuse};
inline constexpr TQorError LexerInvalidNumericSymbol{30062, TQorErrorKind::Misuse};
// A :name or ? marker without a value; also a ? past the end of the parameter list.
inline constexpr TQorError LexerParameterNotFound{30358, TQorErrorKind::Misuse};
inline constexpr TQorError DatePictureAmPmExpected{30129, TQorErrorKind::Constraint};

// Checks of the SQL lexer and date pictures this engine adds (from 40701).
inline constexpr TQorError LexerNoCommand{
    40701, TQorErrorKind::Misuse};  // a token added before any command

// Table and database objects, field, index and constraint managers: native codes.
inline constexpr TQorError TableNoFields{10131, TQorErrorKind::Misuse};
inline constexpr TQorError DeleteOpenTable{20017, TQorErrorKind::Lock};
inline constexpr TQorError RenameOpenTable{10150, TQorErrorKind::Lock};
inline constexpr TQorError TableRenameFieldNotFound{30343, TQorErrorKind::Misuse};
inline constexpr TQorError TableRenameFieldExists{30344, TQorErrorKind::Misuse};
inline constexpr TQorError TableNoRecordManager{10015, TQorErrorKind::Misuse};
inline constexpr TQorError TableNoIndexManager{10380, TQorErrorKind::Misuse};
inline constexpr TQorError TableNoRecordBuffer{10016, TQorErrorKind::Misuse};
inline constexpr TQorError LocateNoExpression{10272, TQorErrorKind::Misuse};
inline constexpr TQorError FindOrCreateIndexNoDef{10324, TQorErrorKind::Internal};
inline constexpr TQorError TableConstraintNotImplemented{30058, TQorErrorKind::Unsupported};
inline constexpr TQorError AutoincFieldNotFound{30402, TQorErrorKind::Misuse};
inline constexpr TQorError AutoincValueNotFound{30403, TQorErrorKind::Misuse};
inline constexpr TQorError AutoincMaxValueExceeded{20160, TQorErrorKind::Constraint};
inline constexpr TQorError NoSequenceLastValue{30012, TQorErrorKind::Misuse};
inline constexpr TQorError BlobBlockSizeZero{10421, TQorErrorKind::Misuse};
inline constexpr TQorError MostUpdatedInvalid{20164, TQorErrorKind::Corruption};
inline constexpr TQorError IndexNotFound{20018, TQorErrorKind::Misuse};
inline constexpr TQorError BuffersEqualFirstNil{10122, TQorErrorKind::Misuse};
inline constexpr TQorError BuffersEqualSecondNil{10123, TQorErrorKind::Misuse};
inline constexpr TQorError BitmapTableNil{10425, TQorErrorKind::Misuse};
inline constexpr TQorError ConstraintPKIndexNotFound{30325, TQorErrorKind::Misuse};
inline constexpr TQorError ConstraintUniqueIndexNotFound{30326, TQorErrorKind::Misuse};
inline constexpr TQorError ConstraintPKFieldNotFound{30331, TQorErrorKind::Misuse};
inline constexpr TQorError ConstraintUniqueFieldNotFound{30332, TQorErrorKind::Misuse};
inline constexpr TQorError ConstraintColumnNotFound{30027, TQorErrorKind::Misuse};
inline constexpr TQorError ConstraintLinkNotImplemented{30037, TQorErrorKind::Unsupported};
inline constexpr TQorError ConstraintNameNotImplemented{30038, TQorErrorKind::Unsupported};
inline constexpr TQorError ConstraintFKNotImplemented{30036, TQorErrorKind::Unsupported};
inline constexpr TQorError ConstraintPKViolated{30319, TQorErrorKind::Constraint};
inline constexpr TQorError ConstraintUniqueViolated{30320, TQorErrorKind::Constraint};
inline constexpr TQorError ConstraintPKCheckFieldNotFound{30329, TQorErrorKind::Misuse};
inline constexpr TQorError ConstraintPKNull{30330, TQorErrorKind::Constraint};
inline constexpr TQorError ConstraintNotNullFieldNotFound{30024, TQorErrorKind::Misuse};
inline constexpr TQorError ConstraintNotNullViolated{30026, TQorErrorKind::Constraint};
inline constexpr TQorError ConstraintCheckFieldNotFound{30028, TQorErrorKind::Misuse};
inline constexpr TQorError ConstraintCheckLower{30029, TQorErrorKind::Constraint};
inline constexpr TQorError ConstraintCheckGreater{30030, TQorErrorKind::Constraint};
inline constexpr TQorError DefaultValueTooLong{20056, TQorErrorKind::Constraint};
inline constexpr TQorError BlobStreamReadOnlyWrite{10115, TQorErrorKind::Misuse};
inline constexpr TQorError BlobStreamReadOnlySize{10116, TQorErrorKind::Misuse};

// Checks of the table objects and managers this engine adds (from 40801).
inline constexpr TQorError BitmapSizeTooLarge{40801,
                                              TQorErrorKind::Resource};  // a bitmap past 32 bits
inline constexpr TQorError RecordSearchMissing{
    40802, TQorErrorKind::Unsupported};  // a search before the search code is linked
inline constexpr TQorError CursorBitmapKind{
    40803, TQorErrorKind::Misuse};  // a cursor bitmap not made by the table engine
inline constexpr TQorError AutoincFieldWidth{
    40804, TQorErrorKind::Misuse};  // a given value outside the field's range
inline constexpr TQorError TableNoFieldManager{40805,
                                               TQorErrorKind::Misuse};  // a table without fields
inline constexpr TQorError DatabaseTableNil{40806, TQorErrorKind::Misuse};  // no table given
// A number written into an integer field whose type cannot hold it (it would be stored as
// another number).
inline constexpr TQorError FieldValueOutOfRange{40807, TQorErrorKind::Constraint};

// Checks of the database file, its journal and its writes (from 41001).
// A write or flush of the database file failed: no further write until the database is reopened.
inline constexpr TQorError FileWritesStopped{41001, TQorErrorKind::IO};
// The rollback journal could not be made, written, read or removed.
inline constexpr TQorError JournalFailed{41002, TQorErrorKind::IO};
// An unfinished commit found while the file is open read-only.
inline constexpr TQorError JournalNeedsWrite{41003, TQorErrorKind::Misuse};
// A page that the database's cipher failed to encipher.
inline constexpr TQorError EncipherPageFailed{41004, TQorErrorKind::Internal};
// A commit asked of a database file opened read-only.
inline constexpr TQorError ReadOnlyCommit{41005, TQorErrorKind::Misuse};

// Record and BLOB pages of disk tables.
inline constexpr TQorError RecordPageLayout{20140, TQorErrorKind::Corruption};
inline constexpr TQorError RecordPageFull{20141, TQorErrorKind::Internal};
inline constexpr TQorError RecordPageFirstNotFound{20143, TQorErrorKind::Corruption};
inline constexpr TQorError RecordPageLastNotFound{20144, TQorErrorKind::Corruption};
inline constexpr TQorError RecordNotFoundNext{20145, TQorErrorKind::Corruption};
inline constexpr TQorError RecordPageRankNotFound{20146, TQorErrorKind::Misuse};
inline constexpr TQorError RecordNotFoundPrior{20147, TQorErrorKind::Corruption};
inline constexpr TQorError RecordNotFoundCurrent{20148, TQorErrorKind::Corruption};
inline constexpr TQorError RecordTooLarge{20174, TQorErrorKind::Constraint};
inline constexpr TQorError BlobUnreadable{20162, TQorErrorKind::Corruption};
inline constexpr TQorError BlobEntryNotFound{20171, TQorErrorKind::Corruption};
inline constexpr TQorError BlobInvalidItemID{20172, TQorErrorKind::Internal};
inline constexpr TQorError BlobPageFull{20290, TQorErrorKind::Corruption};
inline constexpr TQorError BlobCacheNotReleased{20150, TQorErrorKind::Misuse};
inline constexpr TQorError BlobDirectUnreadable{20291, TQorErrorKind::Corruption};
// A BLOB field's value given in a stream that holds no compressed BLOB.
inline constexpr TQorError BlobStreamNotCompressed{41321, TQorErrorKind::Internal};
// The stream of a BLOB value ended early, or took fewer bytes than written.
inline constexpr TQorError BlobStreamShortRead{41322, TQorErrorKind::Corruption};
inline constexpr TQorError BlobStreamShortWrite{41323, TQorErrorKind::IO};
// Every record's BLOB values asked of a BLOB manager that has no record manager.
inline constexpr TQorError BlobNoRecordManager{41324, TQorErrorKind::Misuse};

// Internal files of the database file, its system directory, sessions file and table list.
inline constexpr TQorError IFileExists{30383, TQorErrorKind::Misuse};
inline constexpr TQorError IFileReadPastSize{30387, TQorErrorKind::Misuse};
inline constexpr TQorError IFileShortRead{30388, TQorErrorKind::Corruption};
inline constexpr TQorError IFileClosed{30389, TQorErrorKind::Misuse};
inline constexpr TQorError IFileChainBroken{20300, TQorErrorKind::Corruption};
inline constexpr TQorError IFileInvalidPageNo{20301, TQorErrorKind::Misuse};
inline constexpr TQorError IFileCompression{20187, TQorErrorKind::Internal};
inline constexpr TQorError IFileDecompression{20189, TQorErrorKind::Corruption};
inline constexpr TQorError DFileWrongPageType{20155, TQorErrorKind::Corruption};
inline constexpr TQorError DFileClosed{20156, TQorErrorKind::Misuse};
inline constexpr TQorError DFileExists{20157, TQorErrorKind::Misuse};
inline constexpr TQorError DFileWritePastEnd{20158, TQorErrorKind::Misuse};
inline constexpr TQorError DFileSeekPastEnd{20159, TQorErrorKind::Misuse};
inline constexpr TQorError SystemDirectoryNotOnPage2{30392, TQorErrorKind::Internal};
inline constexpr TQorError SessionsUnlockConnect{20093, TQorErrorKind::Lock};
inline constexpr TQorError SessionsFull{20094, TQorErrorKind::Lock};
inline constexpr TQorError SessionsDisconnect{20095, TQorErrorKind::Lock};
inline constexpr TQorError SessionsUnlockDisconnect{20096, TQorErrorKind::Lock};
inline constexpr TQorError SessionsUnlockSingle{20240, TQorErrorKind::Lock};
inline constexpr TQorError SessionsUnlockSingleDisconnect{20241, TQorErrorKind::Lock};
inline constexpr TQorError SessionsUnlockCount{30484, TQorErrorKind::Lock};
inline constexpr TQorError TableListOpen{30393, TQorErrorKind::Misuse};
inline constexpr TQorError TableListExists{30395, TQorErrorKind::Constraint};
inline constexpr TQorError TableListMissingOpen{30396, TQorErrorKind::Misuse};
inline constexpr TQorError TableListMissingRename{30397, TQorErrorKind::Misuse};
inline constexpr TQorError TableListMissingRemove{30405, TQorErrorKind::Misuse};
// The sessions file stayed locked by another program for the whole wait: no slot was taken.
inline constexpr TQorError SessionsFileLocked{41301, TQorErrorKind::Lock};
// The table list names a table twice, or another entry names one of its files: removing it would
// give away pages another entry still leads to.
inline constexpr TQorError TableListShared{41302, TQorErrorKind::Corruption};
// A table opened for repair inside a transaction whose record page index needs rebuilding: the
// rebuild commits its pages, and with them the transaction's, which a rollback could then not
// take back.
inline constexpr TQorError TableRepairInTransaction{41303, TQorErrorKind::Misuse};

// Dataset components: field and index definitions (native codes), then the checks this engine
// adds (from 41401).
inline constexpr TQorError AdvFieldDefNotFound{30349, TQorErrorKind::Misuse};
inline constexpr TQorError AdvIndexDefNotFound{20190, TQorErrorKind::Misuse};
inline constexpr TQorError IndexNameEmpty{20048, TQorErrorKind::Misuse};
inline constexpr TQorError IndexFieldsEmpty{20049, TQorErrorKind::Misuse};
inline constexpr TQorError IndexFieldMissing{20050, TQorErrorKind::Misuse};
inline constexpr TQorError CheckColumnMissing{30031, TQorErrorKind::Corruption};
inline constexpr TQorError NotNullColumnMissing{30032, TQorErrorKind::Corruption};
inline constexpr TQorError ConstraintKindNotImplemented{30039, TQorErrorKind::Unsupported};
inline constexpr TQorError DefinitionIndexOutOfRange{
    41401, TQorErrorKind::Misuse};  // a definition list's position outside it
inline constexpr TQorError MaxIndexedSizeInvalid{
    41402, TQorErrorKind::Misuse};  // a maximum indexed size that is no number in range
inline constexpr TQorError DefinitionNil{41403, TQorErrorKind::Misuse};  // a null definition

// The dataset base. "Nil pointer occured" has one code per operation that needs the cursor.
inline constexpr TQorError DataSetAllocNoCursor{10052, TQorErrorKind::Misuse};
inline constexpr TQorError DataSetFreeNoCursor{10053, TQorErrorKind::Misuse};
inline constexpr TQorError DataSetInitRecordNoCursor{10054, TQorErrorKind::Misuse};
inline constexpr TQorError DataSetRecordSizeNoCursor{10055, TQorErrorKind::Misuse};
inline constexpr TQorError DataSetRecordCountNoCursor{10056, TQorErrorKind::Misuse};
inline constexpr TQorError DataSetSetRecNoNoCursor{10042, TQorErrorKind::Misuse};
inline constexpr TQorError DataSetGetRecNoNoCursor{10043, TQorErrorKind::Misuse};
inline constexpr TQorError DataSetFirstNoCursor{10044, TQorErrorKind::Misuse};
inline constexpr TQorError DataSetLastNoCursor{10045, TQorErrorKind::Misuse};
inline constexpr TQorError DataSetGetRecordNoCursor{10046, TQorErrorKind::Misuse};
inline constexpr TQorError DataSetBookmarkNoCursor{10047, TQorErrorKind::Misuse};
inline constexpr TQorError DataSetEditNoCursor{10048, TQorErrorKind::Misuse};
inline constexpr TQorError DataSetFieldNoCursor{10049, TQorErrorKind::Misuse};
inline constexpr TQorError DataSetNotInEditMode{10007, TQorErrorKind::Misuse};
inline constexpr TQorError DataSetCannotRetrieveRecord{10026, TQorErrorKind::IO};
inline constexpr TQorError DataSetPostNotOpened{10029, TQorErrorKind::Misuse};
inline constexpr TQorError DataSetPostWrongState{10030, TQorErrorKind::Misuse};
inline constexpr TQorError DataSetPostReadOnly{10032, TQorErrorKind::Misuse};
inline constexpr TQorError DataSetDeleteNotOpened{10068, TQorErrorKind::Misuse};
inline constexpr TQorError DataSetDeleteReadOnly{10069, TQorErrorKind::Misuse};
inline constexpr TQorError DataSetAddNotOpened{10075, TQorErrorKind::Misuse};
inline constexpr TQorError DataSetAddWrongState{10076, TQorErrorKind::Misuse};
inline constexpr TQorError DataSetAddReadOnly{10077, TQorErrorKind::Misuse};
inline constexpr TQorError DataSetIndexNotFound{10325, TQorErrorKind::Misuse};
inline constexpr TQorError DataSetNoHandle{20001, TQorErrorKind::Misuse};
inline constexpr TQorError DataSetFieldNotInIndex{20019, TQorErrorKind::Misuse};
inline constexpr TQorError BlobStreamReadOnlyDataSet{10106, TQorErrorKind::Misuse};
inline constexpr TQorError CreateBlobStreamReadOnly{10107, TQorErrorKind::Misuse};
inline constexpr TQorError OpenBlobStreamNoCursor{10108, TQorErrorKind::Misuse};
inline constexpr TQorError OpenBlobStreamNotEditing{10111, TQorErrorKind::Misuse};
inline constexpr TQorError DataSetFilterNoCursor{10266, TQorErrorKind::Misuse};
inline constexpr TQorError LocateClosed{10271, TQorErrorKind::Misuse};
inline constexpr TQorError DataSetGetValueNoCursor{10300, TQorErrorKind::Misuse};
inline constexpr TQorError DataSetSetValueNoCursor{10315, TQorErrorKind::Misuse};
// A BLOB stream asked of a field whose dataset is not an engine dataset (this engine's code).
inline constexpr TQorError BlobStreamNoDataSet{41405, TQorErrorKind::Misuse};
// The table component's maintenance.
inline constexpr TQorError TableAddIndexInTransaction{20175, TQorErrorKind::Misuse};
inline constexpr TQorError TableDeleteIndexInTransaction{20177, TQorErrorKind::Misuse};
inline constexpr TQorError TableDeleteAllIndexesInTransaction{20178, TQorErrorKind::Misuse};
inline constexpr TQorError TableRenameFieldInTransaction{20179, TQorErrorKind::Misuse};
inline constexpr TQorError TableRenameInTransaction{20181, TQorErrorKind::Misuse};
inline constexpr TQorError TableCreateInTransaction{20182, TQorErrorKind::Misuse};
inline constexpr TQorError TableDeleteInTransaction{20183, TQorErrorKind::Misuse};
inline constexpr TQorError TableAddIndexNameEmpty{20046, TQorErrorKind::Misuse};
inline constexpr TQorError TableAddIndexFieldsEmpty{20047, TQorErrorKind::Misuse};
inline constexpr TQorError TableAddIndexNotExclusive{20228, TQorErrorKind::Lock};
inline constexpr TQorError TableFieldNameMissing{30499, TQorErrorKind::Misuse};
inline constexpr TQorError TableFieldSizeInvalid{30453, TQorErrorKind::Misuse};
inline constexpr TQorError TableBlobCompressionMode{20257, TQorErrorKind::Misuse};
inline constexpr TQorError TableSqlNoCursor{10514, TQorErrorKind::Misuse};
// A record operation the cursor refused, with the cursor's message (this engine's code).
inline constexpr TQorError DataSetCursorRefused{41404, TQorErrorKind::Constraint};
inline constexpr TQorError DataSetProjectionNoCursor{10057, TQorErrorKind::Misuse};
inline constexpr TQorError DataSetSQLFilterNoCursor{10058, TQorErrorKind::Misuse};

}  // namespace qor::err

// ---- The in-memory and temporary table engines ----------------------------------------------
namespace qor::msg {
inline constexpr const char* PageAllocationNotReleased = "Page allocation not released";
inline constexpr const char* InvalidRecordSize = "Invalid record size = %d";
inline constexpr const char* ErrorRetrievingRecord = "Error retrieving record";
inline constexpr const char* InvalidRecordCountLimit = "Invalid record count = %d. Limit is %d";
// The engine's own checks of a stored memory page manager.
inline constexpr const char* InvalidStoredPages = "Invalid stored pages: %s = %d";
inline constexpr const char* PageNotAllocated = "Page %d is not allocated";
}  // namespace qor::msg

namespace qor::err {
// Memory page manager.
inline constexpr TQorError MemPageNumberInUse{20037, TQorErrorKind::Internal};
inline constexpr TQorError MemPageReadNotInUse{10392, TQorErrorKind::Internal};
inline constexpr TQorError MemPageWriteNotInUse{10393, TQorErrorKind::Internal};
// Its stream form, in field order: page count, last page, growth step, page size, header size,
// pages in use, pages.
inline constexpr TQorError MemPagesSaveCount{10362, TQorErrorKind::IO};
inline constexpr TQorError MemPagesSaveLast{10363, TQorErrorKind::IO};
inline constexpr TQorError MemPagesSaveAllocateBy{10364, TQorErrorKind::IO};
inline constexpr TQorError MemPagesSavePageSize{10365, TQorErrorKind::IO};
inline constexpr TQorError MemPagesSaveHeaderSize{10366, TQorErrorKind::IO};
inline constexpr TQorError MemPagesSaveInUse{10367, TQorErrorKind::IO};
inline constexpr TQorError MemPagesSavePages{10368, TQorErrorKind::IO};
inline constexpr TQorError MemPagesLoadCount{10369, TQorErrorKind::Corruption};
inline constexpr TQorError MemPagesLoadLast{10370, TQorErrorKind::Corruption};
inline constexpr TQorError MemPagesLoadAllocateBy{10371, TQorErrorKind::Corruption};
inline constexpr TQorError MemPagesLoadPageSize{10372, TQorErrorKind::Corruption};
inline constexpr TQorError MemPagesLoadHeaderSize{10373, TQorErrorKind::Corruption};
inline constexpr TQorError MemPagesLoadInUse{10374, TQorErrorKind::Corruption};
inline constexpr TQorError MemPagesLoadPages{10375, TQorErrorKind::Corruption};
// Memory record manager.
inline constexpr TQorError MemRecordSizeZero{10011, TQorErrorKind::Misuse};
inline constexpr TQorError MemRecordRetrieve{10019, TQorErrorKind::Internal};
// Temporary page manager.
inline constexpr TQorError TempPageReadNotInUse{10396, TQorErrorKind::Internal};
inline constexpr TQorError TempPageWriteNotInUse{10397, TQorErrorKind::Internal};
inline constexpr TQorError TempPageNoFile{30482, TQorErrorKind::Internal};
// Temporary record manager.
inline constexpr TQorError TempRecordSizeZero{10124, TQorErrorKind::Misuse};
inline constexpr TQorError TempRecordWrite{10125, TQorErrorKind::IO};
inline constexpr TQorError TempPendingCount{10126, TQorErrorKind::Internal};
inline constexpr TQorError TempRecordRetrieve{10127, TQorErrorKind::Internal};
inline constexpr TQorError TempPendingPosition{10128, TQorErrorKind::IO};
inline constexpr TQorError TempReadPosition{10129, TQorErrorKind::IO};
inline constexpr TQorError TempReadShort{10130, TQorErrorKind::Corruption};

// Memory database and tables.
inline constexpr TQorError MemDatabaseTableNil{10258, TQorErrorKind::Internal};
inline constexpr TQorError MemTableNoFields{10025, TQorErrorKind::Misuse};
inline constexpr TQorError MemConstraintNotImplemented{30040, TQorErrorKind::Unsupported};
inline constexpr TQorError MemCountNoRecords{10009, TQorErrorKind::Misuse};
inline constexpr TQorError MemInsertNoRecords{10010, TQorErrorKind::Misuse};
inline constexpr TQorError MemDeleteNoRecords{10013, TQorErrorKind::Misuse};
inline constexpr TQorError MemUpdateNoRecords{10014, TQorErrorKind::Misuse};
inline constexpr TQorError MemUpdateNoBuffer{10017, TQorErrorKind::Misuse};
inline constexpr TQorError MemInsertNoBuffer{10018, TQorErrorKind::Misuse};
inline constexpr TQorError MemSetRecNoNoRecords{10074, TQorErrorKind::Misuse};
inline constexpr TQorError MemGetRecNoNoRecords{10033, TQorErrorKind::Misuse};
inline constexpr TQorError MemBlobReadShort{10117, TQorErrorKind::Corruption};
inline constexpr TQorError MemBlobClearNil{10118, TQorErrorKind::Internal};
inline constexpr TQorError MemBlobOpenNil{10112, TQorErrorKind::Internal};
inline constexpr TQorError MemBlobBlockSizeZero{10420, TQorErrorKind::Misuse};
inline constexpr TQorError MemDirectBlobNil{10511, TQorErrorKind::Internal};
// Temporary database and tables.
inline constexpr TQorError TempDatabaseTableNil{10379, TQorErrorKind::Internal};
inline constexpr TQorError TempTableNoFields{10132, TQorErrorKind::Misuse};
inline constexpr TQorError TempCountNoRecords{10133, TQorErrorKind::Misuse};
inline constexpr TQorError TempInsertNoRecords{10134, TQorErrorKind::Misuse};
inline constexpr TQorError TempInsertNoBuffer{10135, TQorErrorKind::Misuse};
inline constexpr TQorError TempSetRecNoNoRecords{10136, TQorErrorKind::Misuse};
inline constexpr TQorError TempGetRecNoNoRecords{10137, TQorErrorKind::Misuse};
inline constexpr TQorError TempBlobOpenNoStream{10140, TQorErrorKind::Misuse};
inline constexpr TQorError TempBlobOpenPosition{10141, TQorErrorKind::IO};
inline constexpr TQorError TempBlobOpenRead{10142, TQorErrorKind::Corruption};
inline constexpr TQorError TempBlobWriteNoStream{10144, TQorErrorKind::Misuse};
inline constexpr TQorError TempBlobWriteShort{10145, TQorErrorKind::IO};
inline constexpr TQorError TempBlobWriteEnd{10422, TQorErrorKind::IO};
inline constexpr TQorError TempDirectSetNoStream{10506, TQorErrorKind::Misuse};
inline constexpr TQorError TempDirectSetEnd{10507, TQorErrorKind::IO};
inline constexpr TQorError TempDirectSetShort{10508, TQorErrorKind::IO};
inline constexpr TQorError TempDirectGetPosition{10509, TQorErrorKind::IO};
inline constexpr TQorError TempDirectGetRead{10510, TQorErrorKind::Corruption};

// Checks these engines add (from 41101).
// A page number released that is not in use.
inline constexpr TQorError MemPageRemoveNotInUse{41101, TQorErrorKind::Internal};
inline constexpr TQorError TempPageRemoveNotInUse{41102, TQorErrorKind::Internal};
// A temporary page read back shorter than a page.
inline constexpr TQorError TempPageReadShort{41103, TQorErrorKind::Corruption};
inline constexpr TQorError TempPageWrite{41104, TQorErrorKind::IO};
inline constexpr TQorError TempPagePosition{41105, TQorErrorKind::IO};
}  // namespace qor::err

// Table and record locks between processes.
namespace qor::msg {
inline constexpr const char* CannotSetTableLockSession =
    "Cannot set table lock. Try to repair database or to increase number of allowed connections";
inline constexpr const char* TableLocksStillExist = "Some table locks still exist";
inline constexpr const char* TableLockNotFound = "Cannot remove table lock. Lock not found";
inline constexpr const char* CannotSetTableLock = "Cannot set table lock";
inline constexpr const char* CannotUnlockTable = "Cannot unlock table";
inline constexpr const char* CannotLockRecord = "Cannot lock record";
inline constexpr const char* CannotUnlockRecord = "Cannot unlock record";
}  // namespace qor::msg

namespace qor::err {
// A session number not below the sessions a table's locks file (or the lock manager) was made
// for.
inline constexpr TQorError TableLockSession{20200, TQorErrorKind::Lock};
inline constexpr TQorError TableLocksStillExist{20201, TQorErrorKind::Misuse};
inline constexpr TQorError TableLockNotFound{20202, TQorErrorKind::Misuse};
inline constexpr TQorError TableLockByte{20203, TQorErrorKind::Lock};
inline constexpr TQorError TableUnlockByte{20204, TQorErrorKind::Lock};
inline constexpr TQorError RecordLockByte{20205, TQorErrorKind::Lock};
inline constexpr TQorError RecordUnlockByte{20206, TQorErrorKind::Lock};
// An ltRW lock of a failed pre-commit locking that could not be released.
inline constexpr TQorError CommitRWLocksLeft{20234, TQorErrorKind::Lock};
// "Nil pointer occured": a table locks file used unopened, one code per operation.
inline constexpr TQorError LocksFileNilLockTable{10483, TQorErrorKind::Misuse};
inline constexpr TQorError LocksFileNilUnlockTable{10484, TQorErrorKind::Misuse};
inline constexpr TQorError LocksFileNilIsTableLocked{10485, TQorErrorKind::Misuse};
inline constexpr TQorError LocksFileNilIsLockAllowed{10486, TQorErrorKind::Misuse};
inline constexpr TQorError LocksFileNilLockRecord{10487, TQorErrorKind::Misuse};
inline constexpr TQorError LocksFileNilUnlockRecord{10488, TQorErrorKind::Misuse};
inline constexpr TQorError LocksFileNilIsRecordLocked{10489, TQorErrorKind::Misuse};
inline constexpr TQorError LocksFileNilLockFile{10490, TQorErrorKind::Misuse};
inline constexpr TQorError LocksFileNilUnlockFile{10491, TQorErrorKind::Misuse};
// A multi-user table object's lock operation without its locks file.
inline constexpr TQorError LocksFileNilTable{10492, TQorErrorKind::Misuse};
}  // namespace qor::err

// Sessions and the local session.
namespace qor::msg {
inline constexpr const char* InvalidSessionName = "Invalid session name '%s'";
inline constexpr const char* DatabaseAlreadyOpen =
    "Cannot create database. Database is already open";
inline constexpr const char* NotInTransaction =
    "Database is not within a transaction. Cannot perform operation";
inline constexpr const char* DatabasePasswordInvalid = "Database password is invalid.";
inline constexpr const char* DiskEngineMissing = "Database files cannot be opened: no disk engine";
inline constexpr const char* PasswordNotAnsi =
    "The password holds a character the database's code page (Windows-1252) cannot store";
inline constexpr const char* SessionNotConnected =
    "The session is not connected to a database. Cannot perform operation";
// The database component's maintenance.
inline constexpr const char* RepairWhileOpeningFailed =
    "Cannot convert database to the new format. Please contact suporte@trelm.com.br with this "
    "issue";
inline constexpr const char* RebuildNoFreeSpace =
    "There is not enough free space on drive to perform required operation with the database "
    "file.";
inline constexpr const char* RebuildOperationFailed = "Operation %s failed: %s";
inline constexpr const char* RebuildMaxConnections =
    "MaxConnections value must be positive ( >= 0)";
inline constexpr const char* RebuildCreateDatabase = "Create database error: '%s'";
inline constexpr const char* RebuildCopyProblem = "Problem occured while copying table '%s': '%s'";
inline constexpr const char* RebuildFreeSpaceUnknown =
    "Cannot read the free space for '%s'. ErrorCode:%d. ErrorMessage: %s";
inline constexpr const char* RebuildFileSync =
    "Cannot make '%s' durable. ErrorCode:%d. ErrorMessage: %s";
inline constexpr const char* RebuildReplace =
    "Cannot replace '%s' by '%s'. ErrorCode:%d. ErrorMessage: %s";
inline constexpr const char* RebuildRecordRefused =
    "Cannot copy table \"%s\". Record #%d was refused: %s";
inline constexpr const char* RebuildNewFileFailed =
    "The new database file '%s' could not be written completely; the database is left as it was";
inline constexpr const char* ExecutableTargetIsSource =
    "Cannot write the executable database '%s' over the database file or the stub";
inline constexpr const char* WorkFileIsSource =
    "Cannot write '%s': its working copy '%s' is the database file or the stub itself";
inline constexpr const char* ExecutableFile =
    "Cannot make the executable database from '%s'. ErrorCode:%d. ErrorMessage: %s";
inline constexpr const char* RebuildFileInUse =
    "'%s' is open by another program or database object: it cannot be rebuilt or replaced now";
}  // namespace qor::msg

namespace qor::err {
inline constexpr TQorError InvalidSessionName{20002, TQorErrorKind::Misuse};
inline constexpr TQorError DatabaseAlreadyOpen{20092, TQorErrorKind::Misuse};
inline constexpr TQorError NotInTransaction{20229, TQorErrorKind::Misuse};
inline constexpr TQorError DatabasePasswordInvalid{20298, TQorErrorKind::Constraint};
// The local session's own checks (from 41201).
// No disk engine registered, so a database file cannot be opened or made.
inline constexpr TQorError DiskEngineMissing{41201, TQorErrorKind::Unsupported};
// A password character outside Windows-1252 (it would key as '?', like any other such one).
inline constexpr TQorError PasswordNotAnsi{41202, TQorErrorKind::Constraint};
// The table list or a table's existence asked of a session that is not connected.
inline constexpr TQorError SessionNotConnected{41203, TQorErrorKind::Misuse};
// The database component's maintenance; its own checks from 41211.
inline constexpr TQorError RepairWhileOpeningFailed{20238, TQorErrorKind::Internal};
inline constexpr TQorError RebuildNoFreeSpace{20303, TQorErrorKind::Resource};
inline constexpr TQorError RebuildOperationFailed{30456, TQorErrorKind::Internal};
inline constexpr TQorError RebuildMaxConnections{20274, TQorErrorKind::Misuse};
inline constexpr TQorError RebuildCreateDatabase{30449, TQorErrorKind::IO};
inline constexpr TQorError RebuildCopyProblem{20199, TQorErrorKind::Internal};
// The target is the database file itself or the stub.
inline constexpr TQorError ExecutableTargetIsSource{41211, TQorErrorKind::Misuse};
// A file of the executable copy could not be opened, read, written or synced.
inline constexpr TQorError ExecutableFile{41212, TQorErrorKind::IO};
// The free space of the new file's drive could not be read.
inline constexpr TQorError RebuildFreeSpaceUnknown{41213, TQorErrorKind::IO};
// The new file or its folder could not be synced.
inline constexpr TQorError RebuildFileSync{41214, TQorErrorKind::IO};
// The new file could not take the database's name (or a left-over could not be removed).
inline constexpr TQorError RebuildReplace{41215, TQorErrorKind::IO};
// The built-in table copy: the new file refused a record.
inline constexpr TQorError RebuildRecordRefused{41216, TQorErrorKind::Constraint};
// A write of the new file failed (a full disk, say): no table is dropped for it, not even by a
// repair, which goes past what it cannot read of the old file only.
inline constexpr TQorError RebuildNewFileFailed{41217, TQorErrorKind::IO};
// The working copy of a rebuild or of the executable copy (the target's name followed by ".tmp")
// would be the database file or the stub, which making it would delete or cut.
inline constexpr TQorError WorkFileIsSource{41218, TQorErrorKind::Misuse};
// The file a rebuild or the executable copy is to replace is open elsewhere: by another database
// object of this program sharing its connection, or (when it is not the database itself) by any
// program. Replaced under them, it would take every row they committed afterwards with it.
inline constexpr TQorError RebuildFileInUse{41220, TQorErrorKind::Lock};
}  // namespace qor::err
