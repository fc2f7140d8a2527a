#include "pc/picture.h"

#include <png.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "pc/events.h"

#ifndef QEVPC_FONT
#define QEVPC_FONT "/usr/share/consolefonts/default8x16.psf.gz"
#endif

namespace pc {

namespace {

// The whole file, through zlib (which reads plain files as they are).
std::vector<uint8_t> read_font_file(const std::filesystem::path& file) {
    gzFile f = gzopen(file.c_str(), "rb");
    if (!f) throw MachineError("cannot read the console font " + file.string());
    std::vector<uint8_t> data;
    uint8_t buf[16384];
    int n;
    while ((n = gzread(f, buf, sizeof buf)) > 0) {
        data.insert(data.end(), buf, buf + n);
        if (data.size() > (8u << 20)) break;
    }
    bool bad = n < 0;
    gzclose(f);
    if (bad) throw MachineError("cannot read the console font " + file.string() + " (damaged compression)");
    return data;
}

}  // namespace

ConsoleFont ConsoleFont::load(const std::filesystem::path& file) { return parse(read_font_file(file), file); }

std::filesystem::path ConsoleFont::standard_path() {
    const char* env = std::getenv("QEVPC_FONT");
    return (env && *env) ? std::filesystem::path(env) : std::filesystem::path(QEVPC_FONT);
}

const ConsoleFont& ConsoleFont::standard() {
    static const ConsoleFont font = load(standard_path());
    return font;
}

namespace {

// libpng reports errors by longjmp: nothing here has a destructor.
bool encode_png(FILE* out, const uint8_t* px, int width, int height, const char** why) {
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    if (!png) return false;
    png_infop info = png_create_info_struct(png);
    if (!info) {
        png_destroy_write_struct(&png, nullptr);
        return false;
    }
    static thread_local png_byte packed[Video::COLS * 8 / 2];
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        *why = "the PNG library failed";
        return false;
    }
    png_init_io(png, out);
    png_set_IHDR(png, info, png_uint_32(width), png_uint_32(height), 4, PNG_COLOR_TYPE_PALETTE, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_color palette[16];
    for (int i = 0; i < 16; ++i) {
        palette[i].red = png_byte(TEXT_PALETTE[size_t(i)] >> 16);
        palette[i].green = png_byte(TEXT_PALETTE[size_t(i)] >> 8);
        palette[i].blue = png_byte(TEXT_PALETTE[size_t(i)]);
    }
    png_set_PLTE(png, info, palette, 16);
    png_set_compression_level(png, 9);
    png_write_info(png, info);
    for (int y = 0; y < height; ++y) {
        const uint8_t* row = px + size_t(y) * size_t(width);
        for (int x = 0; x < width; x += 2) packed[x / 2] = png_byte((row[x] << 4) | (row[x + 1] & 0x0F));
        png_write_row(png, packed);
    }
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return true;
}

}  // namespace

void write_screen_png(const std::filesystem::path& file, const ScreenPicture& p, const ConsoleFont& font) {
    std::vector<uint8_t> px = render_screen(p, font);
    const int width = Video::COLS * 8, height = Video::ROWS * font.height();
    std::filesystem::path tmp = file;
    tmp += ".tmp" + std::to_string(::getpid());
    FILE* out = std::fopen(tmp.c_str(), "wb");
    if (!out) throw MachineError("cannot write " + file.string() + ": " + std::strerror(errno));
    const char* why = "out of memory";
    bool ok = encode_png(out, px.data(), width, height, &why);
    if (std::fflush(out) != 0 || std::ferror(out)) {
        ok = false;
        why = std::strerror(errno);
    }
    if (std::fclose(out) != 0 && ok) {
        ok = false;
        why = std::strerror(errno);
    }
    std::error_code ec;
    if (ok) std::filesystem::rename(tmp, file, ec);
    if (!ok || ec) {
        std::filesystem::remove(tmp, ec);
        throw MachineError("cannot write " + file.string() + ": " + (ok ? std::string("rename failed") : why));
    }
}

}  // namespace pc
