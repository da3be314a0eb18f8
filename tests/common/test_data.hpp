#pragma once
// Test pictures that Debian packages install (scripts/install-deps.sh). The folders are set once, in
// tests/CMakeLists.txt, and can be pointed elsewhere there (FENNOW_TEST_DATA_* cache variables).
#include <filesystem>

namespace fennow::test_data {

// Go's image package (golang-1.19-src): testdata/ holds video-001 in every format, png/testdata/pngsuite/
// the PNG suite.
inline const std::filesystem::path kGoImage = FENNOW_TEST_DATA_GO_IMAGE;
// golang.org/x/image testdata (golang-golang-x-image-dev): BMP, TIFF, WebP and their PNG renderings.
inline const std::filesystem::path kGoXImageTestdata = FENNOW_TEST_DATA_GO_X_IMAGE;
// gdk-pixbuf's installed tests (gdk-pixbuf-tests): real-world and broken files.
inline const std::filesystem::path kPixbufTests = FENNOW_TEST_DATA_PIXBUF;

}  // namespace fennow::test_data
