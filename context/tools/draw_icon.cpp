// Draws the application icon: the raw 32 x 32 window icon and the packaging
// icons. Run by hand when the picture changes; its outputs are committed.
//
//   cmake --build <build> --target draw_icon
//   <build>/context/draw_icon context/resources/window-icon-32.rgba desktop-icons
//
// (paths relative to the repository root). The raw file is 32 x 32 RGBA,
// 8 bits a channel, straight alpha, rows top to bottom. Edges are smoothed by
// supersampling each pixel, so every size is drawn from the same shapes.
#include <gdk-pixbuf/gdk-pixbuf.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <expected>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

struct Rgb {
    std::uint8_t r, g, b;
};

constexpr Rgb body_blue{44, 104, 214};
constexpr Rgb display_light{226, 238, 252};
constexpr Rgb key_blue{132, 178, 242};
constexpr Rgb key_magenta{222, 46, 170};
constexpr Rgb badge_rim{236, 241, 248};
constexpr Rgb badge_core{28, 34, 48};

// Shapes are laid out on a 32-unit square and scaled to the output size.
struct RoundedRect {
    double x0, y0, x1, y1, radius;
    // Pulls the point to the nearest spot of the rectangle shrunk by the radius, then measures the
    // distance to it. Along the straight sides that distance stays within the radius, so only
    // corners are cut: for the body, (7.6, 2.6) is pulled to (10.5, 5.5), and 16.82 exceeds 9, so
    // it lies outside. The radius must not exceed half the shorter side, or std::clamp gets its
    // bounds reversed.
    bool contains(double x, double y) const {
        if (x < x0 || x > x1 || y < y0 || y > y1) return false;
        const double cx = std::clamp(x, x0 + radius, x1 - radius);
        const double cy = std::clamp(y, y0 + radius, y1 - radius);
        return (x - cx) * (x - cx) + (y - cy) * (y - cy) <= radius * radius;
    }
};

struct Circle {
    double cx, cy, radius;
    bool contains(double x, double y) const {
        return (x - cx) * (x - cx) + (y - cy) * (y - cy) <= radius * radius;
    }
};

constexpr RoundedRect body{7.5, 2.5, 21.5, 27.5, 3.0};
constexpr RoundedRect display{9.5, 4.5, 19.5, 9.0, 1.0};
// Three keys and two gaps take 3 * 2.6 + 2 * 1.1 = 10 units, so the grid runs from 9.5 to 19.5 and
// lines up with the display. Changing one width means adjusting the others.
constexpr double keys_x0 = 9.5, keys_y0 = 11.5, key_w = 2.6, key_h = 3.3, key_gap = 1.1;
// Reaches 28.1 across and 31.3 down, past the body's edges but still inside the 32-unit square.
constexpr Circle badge_outer{23.4, 26.6, 4.7};
constexpr Circle badge_inner{23.4, 26.6, 3.5};

// The colour of the topmost shape under a point, or nothing.
std::optional<Rgb> sample(double x, double y) {
    // Tests run from the top shape down and the first hit wins. The inner disc lies within the
    // outer one, so it has to be asked first, and both come before the body test because the badge
    // sticks out beyond the body.
    if (badge_inner.contains(x, y)) return badge_core;
    if (badge_outer.contains(x, y)) return badge_rim;
    if (!body.contains(x, y)) return std::nullopt;
    if (display.contains(x, y)) return display_light;
    for (int row = 0; row < 3; ++row) {
        for (int col = 0; col < 3; ++col) {
            const double kx = keys_x0 + col * (key_w + key_gap);
            const double ky = keys_y0 + row * (key_h + key_gap);
            if (RoundedRect{kx, ky, kx + key_w, ky + key_h, 0.6}.contains(x, y))
                return row == 2 && col == 2 ? key_magenta : key_blue;
        }
    }
    return body_blue;
}

// RGBA, straight alpha, rows top to bottom.
std::vector<std::uint8_t> render(int size) {
    // Small icons get more samples per pixel: 32 at size 16, 16 at size 32 and 10 at size 48. From
    // 128 upwards the floor of 4 applies, which still gives 16 samples per pixel.
    const int n = std::max(4, 512 / size);  // subsamples per axis
    const double scale = 32.0 / size;
    std::vector<std::uint8_t> pixels(static_cast<std::size_t>(size) * size * 4);
    for (int py = 0; py < size; ++py) {
        for (int px = 0; px < size; ++px) {
            double r = 0, g = 0, b = 0;
            int hits = 0;
            for (int sy = 0; sy < n; ++sy) {
                for (int sx = 0; sx < n; ++sx) {
                    // The half step puts samples at the centres of their cells, keeping them
                    // symmetric within the pixel. At size 32 the first one lies at 0.5 / 16 =
                    // 0.03125 units.
                    const double x = (px + (sx + 0.5) / n) * scale;
                    const double y = (py + (sy + 0.5) / n) * scale;
                    if (auto c = sample(x, y)) {
                        r += c->r;
                        g += c->g;
                        b += c->b;
                        ++hits;
                    }
                }
            }
            std::uint8_t* out = &pixels[(static_cast<std::size_t>(py) * size + px) * 4];
            // A pixel without hits is written as transparent black here, which also avoids
            // dividing by zero below.
            if (hits == 0) {
                out[0] = out[1] = out[2] = out[3] = 0;
                continue;
            }
            // Colour is averaged over the hits alone, while alpha is the share of all samples that
            // hit. With 128 of 256 samples on the body, the pixel keeps the full 44, 104, 214 and
            // gets alpha 128; dividing by all samples would darken the edges.
            out[0] = static_cast<std::uint8_t>(std::lround(r / hits));
            out[1] = static_cast<std::uint8_t>(std::lround(g / hits));
            out[2] = static_cast<std::uint8_t>(std::lround(b / hits));
            out[3] = static_cast<std::uint8_t>(std::lround(255.0 * hits / (n * n)));
        }
    }
    return pixels;
}

std::expected<void, std::string> write_file(const std::string& path,
                                            const std::vector<std::uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    out.close();
    // Tested once, after closing, so that failures to open, write or flush are all reported.
    if (!out) return std::unexpected("cannot write " + path);
    return {};
}

struct GObjectUnref {
    void operator()(gpointer object) const { g_object_unref(object); }
};
using PixbufPtr = std::unique_ptr<GdkPixbuf, GObjectUnref>;

std::expected<std::vector<std::uint8_t>, std::string> encode_png(int size) {
    std::vector<std::uint8_t> pixels = render(size);
    // The pixbuf borrows the pixel memory and gets no function to free it. The vector is declared
    // first so that it is destroyed after the pixbuf. Rows are packed without padding, hence size
    // * 4 bytes each.
    PixbufPtr pixbuf(gdk_pixbuf_new_from_data(pixels.data(), GDK_COLORSPACE_RGB, TRUE, 8,
                                              size, size, size * 4, nullptr, nullptr));
    if (!pixbuf) return std::unexpected("cannot wrap pixels");
    gchar* buffer = nullptr;
    gsize length = 0;
    GError* error = nullptr;
    if (!gdk_pixbuf_save_to_buffer(pixbuf.get(), &buffer, &length, "png", &error,
                                   "compression", "9", nullptr)) {
        std::string message = error ? error->message : "unknown error";
        // The error belongs to the caller, so its message is copied before it is released.
        g_clear_error(&error);
        return std::unexpected("cannot encode png: " + message);
    }
    // The encoded bytes are GLib memory and must go back through g_free. Taking ownership before
    // the copy frees them even if building the vector throws.
    std::unique_ptr<gchar, decltype(&g_free)> owned(buffer, &g_free);
    return std::vector<std::uint8_t>(buffer, buffer + length);
}

// Appends the low byte first whatever the machine's byte order, as the ICO format requires.
void put_le16(std::vector<std::uint8_t>& out, unsigned v) {
    out.push_back(v & 0xff);
    out.push_back((v >> 8) & 0xff);
}
void put_le32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    put_le16(out, v & 0xffff);
    put_le16(out, v >> 16);
}

// An ICO whose images are PNG streams (accepted since Windows Vista).
std::expected<std::vector<std::uint8_t>, std::string> encode_ico(const std::vector<int>& sizes) {
    std::vector<std::vector<std::uint8_t>> images;
    for (int size : sizes) {
        auto png = encode_png(size);
        if (!png) return std::unexpected(png.error());
        images.push_back(std::move(*png));
    }
    std::vector<std::uint8_t> out;
    put_le16(out, 0);  // reserved
    put_le16(out, 1);  // type: icon
    put_le16(out, static_cast<unsigned>(images.size()));
    // Image data begins right after the directory: with four images the first offset is 6 + 16 * 4
    // = 70. Each entry then advances it by its image's length, which holds only while the images
    // are appended in directory order without gaps.
    std::uint32_t offset = 6 + 16 * static_cast<std::uint32_t>(images.size());
    for (std::size_t i = 0; i < images.size(); ++i) {
        // The field is one byte wide, so 256 cannot be stored as it is; 48 is stored as 48.
        const auto dim = static_cast<std::uint8_t>(sizes[i] >= 256 ? 0 : sizes[i]);
        out.push_back(dim);  // width, 0 meaning 256
        out.push_back(dim);  // height
        out.push_back(0);    // palette size
        out.push_back(0);    // reserved
        put_le16(out, 1);    // colour planes
        put_le16(out, 32);   // bits per pixel
        put_le32(out, static_cast<std::uint32_t>(images[i].size()));
        put_le32(out, offset);
        offset += static_cast<std::uint32_t>(images[i].size());
    }
    for (const auto& image : images) out.insert(out.end(), image.begin(), image.end());
    return out;
}

// Writes the files one after another and stops at the first failure, so files already written stay
// in place.
std::expected<void, std::string> draw_all(const std::string& raw_path, const std::string& icons) {
    const std::vector<std::uint8_t> raw = render(32);
    if (auto ok = write_file(raw_path, raw); !ok) return ok;
    int transparent = 0, opaque = 0;
    // Starts at 3 and steps by 4 to visit alpha bytes only. What is neither 0 nor 255 among the
    // 1024 pixels is counted as an edge pixel.
    for (std::size_t i = 3; i < raw.size(); i += 4) {
        transparent += raw[i] == 0;
        opaque += raw[i] == 255;
    }
    std::printf("%s: %zu bytes, %d transparent, %d opaque, %d edge pixels\n", raw_path.c_str(),
                raw.size(), transparent, opaque, 32 * 32 - transparent - opaque);

    const std::array<std::pair<const char*, int>, 4> pngs{{
        {"32x32.png", 32}, {"128x128.png", 128}, {"128x128@2x.png", 256}, {"icon.png", 512}}};
    // The number is the pixel size, so the @2x file holds 256 pixels a side. The folder must
    // already exist, as opening a file does not create it.
    for (const auto& [name, size] : pngs) {
        auto png = encode_png(size);
        if (!png) return std::unexpected(png.error());
        if (auto ok = write_file(icons + "/" + name, *png); !ok) return ok;
    }
    auto ico = encode_ico({16, 32, 48, 256});
    if (!ico) return std::unexpected(ico.error());
    return write_file(icons + "/icon.ico", *ico);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s <raw-icon-file> <icons-folder>\n", argv[0]);
        return 2;
    }
    if (auto ok = draw_all(argv[1], argv[2]); !ok) {
        std::fprintf(stderr, "draw_icon: %s\n", ok.error().c_str());
        return 1;
    }
    return 0;
}
