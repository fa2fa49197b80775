// Keeps the library non-empty while its first units are written.
namespace dfe {
int kLibraryMarker = 0;
}
