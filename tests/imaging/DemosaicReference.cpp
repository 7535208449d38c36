// Reference demosaicing: every output byte computed from its definition.
#include "tests/imaging/DemosaicReference.h"

#include <cstdlib>

namespace Korvex2 {
namespace reference {

namespace {

// Read-only view of the source. rows and cols give the even part that is demosaiced, while pitch
// is the full row width used for addressing.
struct Mosaic {
    const std::vector<uint8_t>& src;
    int bps;
    int rows;   // of the even part
    int cols;   // of the even part
    int pitch;  // samples per source row
    // The 8-bit value of a sample: the most significant byte of 16-bit samples.
    int x(int r, int c) const {
        // Aborts on a negative row or column, or on a column past the row's width, instead of
        // wrapping into a neighbouring row. A row past the end makes src.at throw, so any read
        // outside the image fails loudly.
        if (r < 0 || c < 0 || c >= pitch) std::abort();
        return src.at((static_cast<size_t>(r) * pitch + c) * bps + (bps - 1));
    }
    // Sample by position in memory order.
    int at(long index) const {
        if (index < 0) std::abort();
        return src.at(static_cast<size_t>(index) * bps + (bps - 1));
    }
};

// Keeps the result in {0, 1} for negative v. For example, Mod2(-1) = (-1 + 2) % 2 = 1, whereas -1
// % 2 is -1 in C++.
int Mod2(int v) { return ((v % 2) + 2) % 2; }

// Colour positions in the cell: [tile] = {row, col}.
const int kRed[4][2] = {{0, 0}, {0, 1}, {1, 0}, {1, 1}};
// In every tile, blue sits diagonally opposite red in the 2 x 2 cell. For example, tile 1 has red
// at (0, 1) and blue at (1, 0).
const int kBlue[4][2] = {{1, 1}, {1, 0}, {0, 1}, {0, 0}};

// A site is green when it is neither the red nor the blue position of its cell, which gives two
// greens per cell. r % 2 assumes r and c are not negative.
bool IsGreen(int tile, int r, int c) {
    const int dr = r % 2, dc = c % 2;
    return !((dr == kRed[tile][0] && dc == kRed[tile][1]) ||
             (dr == kBlue[tile][0] && dc == kBlue[tile][1]));
}
bool IsRed(int tile, int r, int c) { return r % 2 == kRed[tile][0] && c % 2 == kRed[tile][1]; }

int Clamp(int v) { return v < 0 ? 0 : (v > 255 ? 255 : v); }

// Writes only bytes 0 to 2 in B, G, R order. With pix 4 the fourth byte keeps whatever the caller
// filled it with.
struct Out {
    std::vector<uint8_t>& dst;
    int cols;  // full width
    int pix;
    void set(int r, int c, int b, int g, int red) {
        const size_t i = (static_cast<size_t>(r) * cols + c) * pix;
        dst.at(i) = static_cast<uint8_t>(b);
        dst.at(i + 1) = static_cast<uint8_t>(g);
        dst.at(i + 2) = static_cast<uint8_t>(red);
    }
};

// The whole cell shares one red and one blue sample. A green site keeps its own green; a red or
// blue site gets the truncated mean of the cell's two greens.
void BlockPixel(const Mosaic& m, int tile, int r, int c, Out& out) {
    const int cr = r - r % 2, cc = c - c % 2;
    const int red = m.x(cr + kRed[tile][0], cc + kRed[tile][1]);
    const int blue = m.x(cr + kBlue[tile][0], cc + kBlue[tile][1]);
    int g1 = 0, g2 = 0, n = 0;
    for (int dr = 0; dr < 2; ++dr) {
        for (int dc = 0; dc < 2; ++dc) {
            if (IsGreen(tile, cr + dr, cc + dc)) {
                (n++ == 0 ? g1 : g2) = m.x(cr + dr, cc + dc);
            }
        }
    }
    const int g = IsGreen(tile, r, c) ? m.x(r, c) : (g1 + g2) >> 1;
    out.set(r, c, blue, g, red);
}

// Green at a non-green site comes from the cell's horizontal partner in the first and last rows (c
// + 1 for even c, c - 1 for odd c). Elsewhere it comes from the pair with the strictly smaller
// difference, and a tie takes the vertical pair. p and q are read through at(), so a first-column
// site uses the previous row's last sample.
void EdgeAwarePixel(const Mosaic& m, int tile, int r, int c, Out& out) {
    int g;
    if (IsGreen(tile, r, c)) {
        g = m.x(r, c);
    } else if (r == 0 || r == m.rows - 1) {
        g = m.x(r, c % 2 == 0 ? c + 1 : c - 1);
    } else {
        const long i = static_cast<long>(r) * m.pitch + c;
        const int p = m.at(i - 1), q = m.at(i + 1);
        const int s = m.x(r - 1, c), t = m.x(r + 1, c);
        g = std::abs(p - q) < std::abs(s - t) ? (p + q) >> 1 : (s + t) >> 1;
    }
    int colour[2];
    for (int k = 0; k < 2; ++k) {
        const int pr = k == 0 ? kRed[tile][0] : kBlue[tile][0];
        const int pc = k == 0 ? kRed[tile][1] : kBlue[tile][1];
        // The colour is taken from the pixel's own cell in row 0, in row 1 when the colour sits at
        // cell position (0, 1), and in the last row when it sits at (1, 1).
        const bool cell =
            r == 0 || (r == 1 && pr == 0 && pc == 1) || (r == m.rows - 1 && pr == 1 && pc == 1);
        if (cell) {
            colour[k] = m.x(r - Mod2(r) + pr, c - Mod2(c) + pc);
        } else {
            // Otherwise the colour comes from the nearest row and column at or before the pixel
            // with that colour's parity. A result of -1 is replaced by column 1; for example, pc =
            // 1 and c = 0 give 0 - Mod2(-1) = -1.
            int col = c - Mod2(c - pc);
            if (col == -1) col = 1;
            colour[k] = m.x(r - Mod2(r - pr), col);
        }
    }
    // colour[1] is blue and goes to byte 0; colour[0] is red and goes to byte 2.
    out.set(r, c, colour[1], g, colour[0]);
}

// Called only for sites at least two samples from every edge, since it reads offsets up to 2 in
// each direction.
void GradientPixel(const Mosaic& m, int tile, int r, int c, Out& out) {
    auto x = [&](int dr, int dc) { return m.x(r + dr, c + dc); };
    const int c0 = x(0, 0);
    const int d = x(-1, -1) + x(-1, 1) + x(1, -1) + x(1, 1);
    if (!IsGreen(tile, r, c)) {
        const int a1 = x(-1, 0) + x(1, 0) + x(0, -1) + x(0, 1);
        const int a2 = x(-2, 0) + x(2, 0) + x(0, -2) + x(0, 2);
        // Integer division truncates toward zero before the clamp, as the -191 case in the kernel
        // test relies on.
        const int g = Clamp((4 * c0 + 2 * a1 - a2) / 8);
        const int other = Clamp((3 * c0 + d) / 4 - (3 * a2) / 16);
        if (IsRed(tile, r, c)) {
            out.set(r, c, other, g, c0);
        } else {
            out.set(r, c, c0, g, other);
        }
        return;
    }
    // Mixes the left and right neighbours, which share the colour of this row, with a correction
    // from the site's own value, its diagonals and the samples two away.
    const int horizontal = Clamp(
        ((x(-2, 0) + x(2, 0)) / 2 + 5 * c0 + 4 * (x(0, -1) + x(0, 1)) - d - x(0, -2) - x(0, 2)) /
        8);
    const int vertical = Clamp(
        ((x(0, -2) + x(0, 2)) / 2 + 5 * c0 + 4 * (x(-1, 0) + x(1, 0)) - d - x(-2, 0) - x(2, 0)) /
        8);
    // Left and right of the pixel lies red when this row holds red.
    const bool redRow = r % 2 == kRed[tile][0];
    // In a red row the left and right neighbours are red, so the horizontal estimate goes to byte
    // 2 and the vertical one to byte 0. A blue row reverses this.
    if (redRow) {
        out.set(r, c, vertical, c0, horizontal);
    } else {
        out.set(r, c, horizontal, c0, vertical);
    }
}

// A gradient as a list of terms: weight x |x(a) - x(b)|, and a scale.
struct Term {
    // weight times |x(a) - x(b)|, where (ar, ac) and (br, bc) are offsets from the pixel.
    int weight, ar, ac, br, bc;
};
struct Gradient {
    int scale;
    std::vector<Term> terms;
};

// Sums weight * |x(a) - x(b)| over the terms and multiplies once by the scale.
int Evaluate(const Gradient& g, const Mosaic& m, int r, int c) {
    int sum = 0;
    for (const Term& t : g.terms) {
        sum += t.weight * std::abs(m.x(r + t.ar, c + t.ac) - m.x(r + t.br, c + t.bc));
    }
    return g.scale * sum;
}

// Ordered N, S, E, W, matching the direction order of the sample tables in VngPixel. The first
// term of N, for example, compares the samples one row above and one row below.
const std::vector<Gradient>& AxisGradients() {
    static const std::vector<Gradient> g = {
        {128,
         {{2, -1, 0, 1, 0},
          {2, -2, 0, 0, 0},
          {1, -2, -1, 0, -1},
          {1, -2, 1, 0, 1},
          {1, -1, -1, 1, -1},
          {1, -1, 1, 1, 1}}},
        {128,
         {{2, 1, 0, -1, 0},
          {2, 2, 0, 0, 0},
          {1, 2, -1, 0, -1},
          {1, 2, 1, 0, 1},
          {1, 1, -1, -1, -1},
          {1, 1, 1, -1, 1}}},
        {128,
         {{2, 0, 1, 0, -1},
          {2, 0, 2, 0, 0},
          {1, -1, 2, -1, 0},
          {1, 1, 2, 1, 0},
          {1, -1, 1, -1, -1},
          {1, 1, 1, 1, -1}}},
        {128,
         {{2, 0, -1, 0, 1},
          {2, 0, -2, 0, 0},
          {1, -1, -2, -1, 0},
          {1, 1, -2, 1, 0},
          {1, -1, -1, -1, 1},
          {1, 1, -1, 1, 1}}},
    };
    return g;
}

// Used at green sites; red and blue sites use RedDiagonals. Both are ordered NE, SW, SE, NW.
const std::vector<Gradient>& GreenDiagonals() {
    static const std::vector<Gradient> g = {
        {181, {{1, -1, 1, 1, -1}, {1, -2, 2, 0, 0}, {1, -2, 1, 0, -1}, {1, -1, 2, 1, 0}}},
        {181, {{1, 1, -1, -1, 1}, {1, 2, -2, 0, 0}, {1, 2, -1, 0, 1}, {1, 1, -2, -1, 0}}},
        {181, {{1, 1, 1, -1, -1}, {1, 2, 2, 0, 0}, {1, 2, 1, 0, -1}, {1, 1, 2, -1, 0}}},
        {181, {{1, -1, -1, 1, 1}, {1, -2, -2, 0, 0}, {1, -2, -1, 0, 1}, {1, -1, -2, 1, 0}}},
    };
    return g;
}

const std::vector<Gradient>& RedDiagonals() {
    static const std::vector<Gradient> g = {
        {181,
         {{1, -1, 0, 0, -1},
          {1, -2, 2, 0, 0},
          {1, -1, 1, 1, -1},
          {1, -2, 1, 1, 0},
          {1, -1, 2, 0, 1},
          {1, 1, 0, 0, 1}}},
        {181,
         {{1, 1, 0, 0, 1},
          {1, 2, -2, 0, 0},
          {1, 1, -1, -1, 1},
          {1, 2, -1, -1, 0},
          {1, 1, -2, 0, -1},
          {1, -1, 0, 0, -1}}},
        {181,
         {{1, 0, 1, -1, 0},
          {1, 2, 2, 0, 0},
          {1, 1, 1, -1, -1},
          {1, 1, 2, 0, 1},
          {1, 2, 1, 1, 0},
          {1, 0, 1, 0, -1}}},
        {181,
         {{1, 0, -1, 1, 0},
          {1, -2, -2, 0, 0},
          {1, -1, -1, 1, 1},
          {1, -1, -2, 0, -1},
          {1, -2, -1, -1, 0},
          {1, 0, -1, 0, 1}}},
    };
    return g;
}

// A contribution: the mean of the listed samples.
using Samples = std::vector<std::pair<int, int>>;

// Multiplies before dividing so the weight is not lost to truncation. For example, w = 3 with
// samples 10 and 11 gives 63 / 2 = 31.
int Contribution(int w, const Samples& s, const Mosaic& m, int r, int c) {
    int sum = 0;
    for (const auto& p : s) sum += m.x(r + p.first, c + p.second);
    return (w * sum) / static_cast<int>(s.size());
}

void VngPixel(const Mosaic& m, int tile, int r, int c, Out& out) {
    const bool green = IsGreen(tile, r, c);
    std::vector<int> g;
    for (const auto& gr : AxisGradients()) g.push_back(Evaluate(gr, m, r, c));
    for (const auto& gr : green ? GreenDiagonals() : RedDiagonals()) {
        g.push_back(Evaluate(gr, m, r, c));
    }
    // Finds the smallest and the largest of the eight gradients.
    int lo = g[0], hi = g[0];
    for (int v : g) {
        lo = v < lo ? v : lo;
        hi = v > hi ? v : hi;
    }
    // Only directions with a gradient strictly below t contribute, each with weight t - g[i]. For
    // example, lo = 0 and hi = 100 give t = 50, so a gradient of 20 adds weight 30 and one of 60
    // adds nothing.
    const int t = (hi + 2 * lo) >> 1;
    const int c0 = m.x(r, c);
    // Per direction N, S, E, W, NE, SW, SE, NW: three sample lists.
    static const Samples kGreenV[8] = {{{-1, 0}},
                                       {{1, 0}},
                                       {{-1, 2}, {1, 0}, {-1, 0}, {1, 2}},
                                       {{1, 0}, {-1, 0}, {1, -2}, {-1, -2}},
                                       {{-1, 2}, {-1, 0}},
                                       {{1, -2}, {1, 0}},
                                       {{1, 2}, {1, 0}},
                                       {{-1, -2}, {-1, 0}}};
    static const Samples kGreenH[8] = {{{0, 1}, {0, -1}, {-2, 1}, {-2, -1}},
                                       {{2, 1}, {0, 1}, {0, -1}, {2, -1}},
                                       {{0, 1}},
                                       {{0, -1}},
                                       {{-2, 1}, {0, 1}},
                                       {{2, -1}, {0, -1}},
                                       {{2, 1}, {0, 1}},
                                       {{-2, -1}, {0, -1}}};
    static const Samples kGreenG[8] = {{{0, 0}, {-2, 0}}, {{0, 0}, {2, 0}}, {{0, 0}, {0, 2}},
                                       {{0, 0}, {0, -2}}, {{-1, 1}},        {{1, -1}},
                                       {{1, 1}},          {{-1, -1}}};
    static const Samples kRedG[8] = {{{-1, 0}},
                                     {{1, 0}},
                                     {{0, 1}},
                                     {{0, -1}},
                                     {{0, 1}, {-2, 1}, {-1, 0}, {-1, 2}},
                                     {{1, 0}, {1, -2}, {0, -1}, {2, -1}},
                                     {{1, 2}, {0, 1}, {2, 1}, {1, 0}},
                                     {{-1, -2}, {0, -1}, {-2, -1}, {-1, 0}}};
    static const Samples kRedD[8] = {
        {{-1, -1}, {-1, 1}}, {{1, -1}, {1, 1}}, {{-1, 1}, {1, 1}}, {{-1, -1}, {1, -1}},
        {{-1, 1}},           {{1, -1}},         {{1, 1}},          {{-1, -1}}};
    static const Samples kRedC[8] = {{{-2, 0}, {0, 0}}, {{2, 0}, {0, 0}},  {{0, 2}, {0, 0}},
                                     {{0, -2}, {0, 0}}, {{0, 0}, {-2, 2}}, {{0, 0}, {2, -2}},
                                     {{2, 2}, {0, 0}},  {{-2, -2}, {0, 0}}};
    // s1, s2 and s3 collect the weighted means of the three sample lists. Each colour is c0 plus
    // the difference between its list and the list of the site's own colour, divided by the total
    // weight w.
    int w = 0, s1 = 0, s2 = 0, s3 = 0;
    for (int i = 0; i < 8; ++i) {
        if (g[i] < t) {
            const int wi = t - g[i];
            w += wi;
            s1 += Contribution(wi, green ? kGreenV[i] : kRedG[i], m, r, c);
            s2 += Contribution(wi, green ? kGreenH[i] : kRedD[i], m, r, c);
            s3 += Contribution(wi, green ? kGreenG[i] : kRedC[i], m, r, c);
        }
    }
    int b0, b1, b2;
    if (green) {
        // w is 0 when no gradient falls below t, as on a flat patch. The site then falls back to
        // the sample above and the sample to its left.
        if (w > 0) {
            b2 = Clamp(c0 + (s1 - s3) / w);
            b0 = Clamp(c0 + (s2 - s3) / w);
        } else {
            b2 = m.x(r - 1, c);
            b0 = m.x(r, c - 1);
        }
        b1 = c0;
        // Above and below lie blue in a red row: byte 2 must be red.
        if (r % 2 == kRed[tile][0]) std::swap(b0, b2);
    } else {
        // The site's own value goes to byte 2 and the diagonal estimate to byte 0. The swap moves
        // them when the site is blue.
        b2 = c0;
        if (w > 0) {
            b1 = Clamp(c0 + (s1 - s3) / w);
            b0 = Clamp(c0 + (s2 - s3) / w);
        } else {
            b1 = m.x(r - 1, c);
            b0 = m.x(r - 1, c - 1);
        }
        if (!IsRed(tile, r, c)) std::swap(b0, b2);
    }
    out.set(r, c, b0, b1, b2);
}

}  // namespace

int Demosaic(Method method, const std::vector<uint8_t>& src, int bps, int rows, int cols,
             std::vector<uint8_t>& dst, int pix, int tile) {
    // Checks run in this order. An odd size for the gradient-linear method or a bad tile is
    // refused even when the image is empty; an otherwise valid empty image returns 0 and writes
    // nothing.
    if (method == Method::GradientLinear && (rows % 2 != 0 || cols % 2 != 0)) return 1;
    if (tile < 0 || tile > 3) return 1;
    if (rows == 0 || cols == 0) return 0;
    if (rows < 2 || cols < 2) return 1;
    // Only the even part is demosaiced; for example, 5 x 7 gives 4 x 6. The odd last row or column
    // is copied in afterwards.
    const int er = rows & ~1, ec = cols & ~1;
    Mosaic m{src, bps, er, ec, cols};
    Out out{dst, cols, pix};
    for (int r = 0; r < er; ++r) {
        for (int c = 0; c < ec; ++c) {
            switch (method) {
                case Method::Block:
                    BlockPixel(m, tile, r, c, out);
                    break;
                case Method::EdgeAware:
                    EdgeAwarePixel(m, tile, r, c, out);
                    break;
                case Method::GradientLinear:
                    // The gradient rule needs a two-sample margin, so the two outermost rows and
                    // columns on each side use the block rule.
                    if (r >= 2 && r < er - 2 && c >= 2 && c < ec - 2) {
                        GradientPixel(m, tile, r, c, out);
                    } else {
                        BlockPixel(m, tile, r, c, out);
                    }
                    break;
                case Method::VariableGradients:
                    // The variable-gradient rule needs a four-sample margin. For example, er = 12
                    // gives rows 4 to 7.
                    if (r >= 4 && r <= er - 5 && c >= 4 && c <= ec - 5) {
                        VngPixel(m, tile, r, c, out);
                    } else {
                        BlockPixel(m, tile, r, c, out);
                    }
                    break;
            }
        }
    }
    // Odd sizes: the last column, then the last row, repeat their neighbour.
    for (int r = 0; r < er && ec != cols; ++r) {
        for (int k = 0; k < 3; ++k) {
            dst.at((static_cast<size_t>(r) * cols + cols - 1) * pix + k) =
                dst.at((static_cast<size_t>(r) * cols + cols - 2) * pix + k);
        }
    }
    for (int c = 0; c < cols && er != rows; ++c) {
        for (int k = 0; k < 3; ++k) {
            dst.at((static_cast<size_t>(rows - 1) * cols + c) * pix + k) =
                dst.at((static_cast<size_t>(rows - 2) * cols + c) * pix + k);
        }
    }
    return 0;
}

}  // namespace reference
}  // namespace Korvex2
