// picture.so: the screen written as a PNG file (libpng, zlib).
#include "front_end_module.h"

namespace {

void write_png(const std::filesystem::path& file, const pc::ScreenPicture& p) { pc::write_screen_png(file, p); }

}  // namespace

extern "C" const qevpc::modules::PictureModule qevpc_picture_module{QEVPC_MODULE_BUILD, write_png};
