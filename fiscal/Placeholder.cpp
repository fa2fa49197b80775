// Keeps the library non-empty while its first units are written.
namespace fiscal {
int kLibraryMarker = 0;
}
