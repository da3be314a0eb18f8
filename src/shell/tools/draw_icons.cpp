// Build tool: writes the hicolor icon set of the application.
//   fennow-draw-icons OUTPUT_DIR   → OUTPUT_DIR/<size>x<size>/apps/com.fennow.app.png
#include <cairo.h>

#include <filesystem>
#include <iostream>
#include <string>

#include "gtk/icon_art.hpp"

int main(int argc, char** argv) {
  // A wrong argument count exits with 2 and a failed write with 1.
  if (argc != 2) {
    std::cerr << "usage: fennow-draw-icons OUTPUT_DIR\n";
    return 2;
  }
  for (const int size : {16, 24, 32, 48, 64, 128, 256}) {
    const std::string side = std::to_string(size);
    const std::filesystem::path folder = std::filesystem::path(argv[1]) / (side + "x" + side) / "apps";
    // The throwing overload of create_directories is used, so a folder that cannot be made ends
    // the tool with an exception.
    std::filesystem::create_directories(folder);
    cairo_surface_t* surface = fennow::shell::app_icon_surface(size);
    const std::string file = (folder / "com.fennow.app.png").string();
    const cairo_status_t status = cairo_surface_write_to_png(surface, file.c_str());
    // The surface is destroyed before the status check, so the failure path does not leak it.
    cairo_surface_destroy(surface);
    // The tool stops at the first size that fails, and files already written stay.
    if (status != CAIRO_STATUS_SUCCESS) {
      std::cerr << "fennow-draw-icons: cannot write " << file << "\n";
      return 1;
    }
  }
  return 0;
}
