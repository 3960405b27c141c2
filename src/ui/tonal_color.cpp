/*
 * Converts colours between ARGB and a hue/chroma/tone space. Hue and chroma come from CAM16 under
 * one fixed set of viewing conditions, computed once; tone is CIE L*. Going from hue, chroma and
 * tone back to ARGB nests two searches. The outer one, in `toArgb`, bisects on chroma. For each
 * chroma tried, `findCamByJ` bisects on CAM16 lightness J until the colour, clipped to sRGB, has
 * the wanted L* without its hue drifting. `ColorScheme::lightFromSeed` builds six tonal palettes
 * from a seed's hue and picks fixed tones of them for every scheme role.
 */
#include "ui/tonal_color.h"

#include <algorithm>
#include <cmath>
#include <optional>

namespace kelvora {
namespace hct {
namespace {

constexpr double pi = 3.14159265358979323846;

// Undoes the sRGB transfer curve: a 0–255 channel becomes linear light on a 0–100 scale, so 255
// gives 100.
double linearized(int component)
{
    const double normalized = component / 255.0;
    return (normalized <= 0.040449936 ? normalized / 12.92 : std::pow((normalized + 0.055) / 1.055, 2.4)) * 100.0;
}

// Inverse of `linearized`: a 0–100 linear value goes back to a rounded 0–255 channel. Values
// outside the gamut, negative or above 100, are clamped to 0 or 255, which is where clipping into
// sRGB happens.
int delinearized(double component)
{
    const double n = component / 100.0;
    const double d = n <= 0.0031308 ? n * 12.92 : 1.055 * std::pow(n, 1.0 / 2.4) - 0.055;
    return std::clamp(static_cast<int>(std::lround(d * 255.0)), 0, 255);
}

// Alpha is always forced to opaque.
quint32 argbFromRgb(int r, int g, int b) { return 0xFF000000u | (quint32(r) << 16) | (quint32(g) << 8) | quint32(b); }

quint32 argbFromXyz(double x, double y, double z)
{
    const double r = 3.2413774792388685 * x - 1.5376652402851851 * y - 0.49885366846268053 * z;
    const double g = -0.9691452513005321 * x + 1.8758853451067872 * y + 0.04156585616912061 * z;
    const double b = 0.05562093689691305 * x - 0.20395524564742123 * y + 1.0571799111220335 * z;
    return argbFromRgb(delinearized(r), delinearized(g), delinearized(b));
}

// Lab's cube-root compression, with the linear segment below the small threshold `e` so very dark
// values stay finite and continuous.
double labF(double t)
{
    constexpr double e = 216.0 / 24389.0, kappa = 24389.0 / 27.0;
    return t > e ? std::cbrt(t) : (kappa * t + 16) / 116;
}

double labInvf(double ft)
{
    constexpr double e = 216.0 / 24389.0, kappa = 24389.0 / 27.0;
    const double ft3 = ft * ft * ft;
    return ft3 > e ? ft3 : (116 * ft - 16) / kappa;
}

// Y on a 0–100 scale for a given L*: L* 100 gives 100 and L* 0 gives 0.
double yFromLstar(double lstar) { return 100.0 * labInvf((lstar + 16.0) / 116.0); }

// A neutral grey of the given L*, with all three channels equal. Used whenever chroma is dropped.
quint32 argbFromLstar(double lstar)
{
    const int c = delinearized(yFromLstar(lstar));
    return argbFromRgb(c, c, c);
}

// `fmod` keeps the sign of its input, so negatives are shifted up: -30 gives 330, and 400 gives
// 40.
double sanitizeDegrees(double degrees)
{
    degrees = std::fmod(degrees, 360.0);
    return degrees < 0 ? degrees + 360.0 : degrees;
}

// CAM16 viewing conditions of sRGB on a mid-grey background (L* 50), an
// adapting luminance of 200/π·Y(L* 50)/100 and an average surround.
struct ViewingConditions {
    double n, aw, nbb, ncb, c, nc, fl, fLRoot, z;
    std::array<double, 3> rgbD;

    // Built once on first use, in a function-local static, and shared by every conversion after
    // that.
    static const ViewingConditions& standard()
    {
        static const ViewingConditions vc = make();
        return vc;
    }

    // Surround 2 gives f = 0.8 + 0.2 = 1.0. That takes the f >= 0.9 branch and gives c = 0.59 +
    // 0.1 * 1.0 = 0.69. The degree of adaptation d is clamped to [0, 1] before it scales the
    // white-point channels.
    static ViewingConditions make()
    {
        const double white[3] = {95.047, 100.0, 108.883};
        const double adaptingLuminance = 200.0 / pi * yFromLstar(50.0) / 100.0;
        const double backgroundLstar = 50.0;
        const double surround = 2.0;
        const double rW = white[0] * 0.401288 + white[1] * 0.650173 + white[2] * -0.051461;
        const double gW = white[0] * -0.250268 + white[1] * 1.204414 + white[2] * 0.045854;
        const double bW = white[0] * -0.002079 + white[1] * 0.048952 + white[2] * 0.953127;
        const double f = 0.8 + surround / 10.0;
        const double c = f >= 0.9 ? 0.59 + (0.69 - 0.59) * ((f - 0.9) * 10.0) : 0.525 + (0.59 - 0.525) * ((f - 0.8) * 10.0);
        double d = f * (1.0 - (1.0 / 3.6) * std::exp((-adaptingLuminance - 42.0) / 92.0));
        d = std::clamp(d, 0.0, 1.0);
        const std::array<double, 3> rgbD = {d * (100.0 / rW) + 1.0 - d, d * (100.0 / gW) + 1.0 - d,
                                            d * (100.0 / bW) + 1.0 - d};
        const double k = 1.0 / (5.0 * adaptingLuminance + 1.0);
        const double k4 = k * k * k * k;
        const double k4F = 1.0 - k4;
        const double fl = k4 * adaptingLuminance + 0.1 * k4F * k4F * std::cbrt(5.0 * adaptingLuminance);
        const double n = yFromLstar(backgroundLstar) / white[1];
        const double z = 1.48 + std::sqrt(n);
        const double nbb = 0.725 / std::pow(n, 0.2);
        const double factors[3] = {std::pow(fl * rgbD[0] * rW / 100.0, 0.42), std::pow(fl * rgbD[1] * gW / 100.0, 0.42),
                                   std::pow(fl * rgbD[2] * bW / 100.0, 0.42)};
        double rgbA[3];
        for (int i = 0; i < 3; ++i) rgbA[i] = 400.0 * factors[i] / (factors[i] + 27.13);
        const double aw = (2.0 * rgbA[0] + rgbA[1] + 0.05 * rgbA[2]) * nbb;
        // The background induction factor nbb is passed for both nbb and ncb, so the two fields
        // are always equal.
        return ViewingConditions{n, aw, nbb, nbb, c, f, fl, std::pow(fl, 0.25), z, rgbD};
    }
};

struct Cam16 {
    double hue, chroma, j, jstar, astar, bstar;

    // Forward CAM16: channels are linearised, taken to XYZ and then to cone space, scaled by the
    // adaptation factors and compressed. The signed compression keeps negative responses negative.
    // Opponent a/b give hue, the achromatic response gives J, and chroma follows from J and the
    // hue-dependent eccentricity.
    static Cam16 fromArgb(quint32 argb)
    {
        const ViewingConditions& vc = ViewingConditions::standard();
        const double r = linearized((argb >> 16) & 0xFF), g = linearized((argb >> 8) & 0xFF), b = linearized(argb & 0xFF);
        const double x = 0.41233895 * r + 0.35762064 * g + 0.18051042 * b;
        const double y = 0.2126 * r + 0.7152 * g + 0.0722 * b;
        const double z = 0.01932141 * r + 0.11916382 * g + 0.95034478 * b;
        const double rC = 0.401288 * x + 0.650173 * y - 0.051461 * z;
        const double gC = -0.250268 * x + 1.204414 * y + 0.045854 * z;
        const double bC = -0.002079 * x + 0.048952 * y + 0.953127 * z;
        const double d[3] = {vc.rgbD[0] * rC, vc.rgbD[1] * gC, vc.rgbD[2] * bC};
        double a3[3];
        for (int i = 0; i < 3; ++i) {
            const double af = std::pow(vc.fl * std::abs(d[i]) / 100.0, 0.42);
            a3[i] = (d[i] < 0 ? -1.0 : d[i] > 0 ? 1.0 : 0.0) * 400.0 * af / (af + 27.13);
        }
        const double a = (11.0 * a3[0] + -12.0 * a3[1] + a3[2]) / 11.0;
        const double bb = (a3[0] + a3[1] - 2.0 * a3[2]) / 9.0;
        const double u = (20.0 * a3[0] + 20.0 * a3[1] + 21.0 * a3[2]) / 20.0;
        const double p2 = (40.0 * a3[0] + 20.0 * a3[1] + a3[2]) / 20.0;
        const double hue = sanitizeDegrees(std::atan2(bb, a) * 180.0 / pi);
        const double ac = p2 * vc.nbb;
        const double j = 100.0 * std::pow(ac / vc.aw, vc.c * vc.z);
        // Hues below 20.14 are moved up by 360 degrees before the eccentricity term is evaluated.
        const double huePrime = hue < 20.14 ? hue + 360 : hue;
        const double eHue = 0.25 * (std::cos(huePrime * pi / 180.0 + 2.0) + 3.8);
        const double p1 = 50000.0 / 13.0 * eHue * vc.nc * vc.ncb;
        const double t = p1 * std::hypot(a, bb) / (u + 0.305);
        const double alpha = std::pow(1.64 - std::pow(0.29, vc.n), 0.73) * std::pow(t, 0.9);
        const double chroma = alpha * std::sqrt(j / 100.0);
        return fromJchm(j, chroma, hue, chroma * vc.fLRoot);
    }

    static Cam16 fromJch(double j, double chroma, double hue)
    {
        return fromJchm(j, chroma, hue, chroma * ViewingConditions::standard().fLRoot);
    }

    static Cam16 fromJchm(double j, double chroma, double hue, double m)
    {
        const double jstar = (1.0 + 100.0 * 0.007) * j / (1.0 + 0.007 * j);
        const double mstar = 1.0 / 0.0228 * std::log1p(0.0228 * m);
        const double hueRadians = hue * pi / 180.0;
        return Cam16{hue, chroma, j, jstar, mstar * std::cos(hueRadians), mstar * std::sin(hueRadians)};
    }

    double distance(const Cam16& other) const
    {
        const double dJ = jstar - other.jstar, dA = astar - other.astar, dB = bstar - other.bstar;
        return 1.41 * std::pow(std::sqrt(dJ * dJ + dA * dA + dB * dB), 0.63);
    }

    // Runs `fromArgb` backwards, from J, chroma and hue to XYZ and then to ARGB. Chroma or J of
    // zero gives alpha 0, which avoids dividing by sqrt(0). Channels the gamut cannot hold are
    // clamped only in `delinearized`.
    quint32 toArgb() const
    {
        const ViewingConditions& vc = ViewingConditions::standard();
        const double alpha = (chroma == 0.0 || j == 0.0) ? 0.0 : chroma / std::sqrt(j / 100.0);
        const double t = std::pow(alpha / std::pow(1.64 - std::pow(0.29, vc.n), 0.73), 1.0 / 0.9);
        const double hRad = hue * pi / 180.0;
        const double eHue = 0.25 * (std::cos(hRad + 2.0) + 3.8);
        const double ac = vc.aw * std::pow(j / 100.0, 1.0 / vc.c / vc.z);
        const double p1 = eHue * (50000.0 / 13.0) * vc.nc * vc.ncb;
        const double p2 = ac / vc.nbb;
        const double hSin = std::sin(hRad), hCos = std::cos(hRad);
        const double gamma = 23.0 * (p2 + 0.305) * t / (23.0 * p1 + 11.0 * t * hCos + 108.0 * t * hSin);
        const double a = gamma * hCos, b = gamma * hSin;
        const double rA = (460.0 * p2 + 451.0 * a + 288.0 * b) / 1403.0;
        const double gA = (460.0 * p2 - 891.0 * a - 261.0 * b) / 1403.0;
        const double bA = (460.0 * p2 - 220.0 * a - 6300.0 * b) / 1403.0;
        auto unadapt = [&](double adapted, double d) {
            // The `max` with 0 keeps the base of the fractional power from going negative.
            const double base = std::max(0.0, 27.13 * std::abs(adapted) / (400.0 - std::abs(adapted)));
            const double sign = adapted < 0 ? -1.0 : adapted > 0 ? 1.0 : 0.0;
            return sign * (100.0 / vc.fl) * std::pow(base, 1.0 / 0.42) / d;
        };
        const double rF = unadapt(rA, vc.rgbD[0]), gF = unadapt(gA, vc.rgbD[1]), bF = unadapt(bA, vc.rgbD[2]);
        const double x = 1.86206786 * rF - 1.01125463 * gF + 0.14918677 * bF;
        const double y = 0.38752654 * rF + 0.62144744 * gF - 0.00897398 * bF;
        const double z = -0.01584150 * rF - 0.03412294 * gF + 1.04996444 * bF;
        return argbFromXyz(x, y, z);
    }
};

// Searches the lightness J at which a colour of this hue and chroma, once
// clipped into sRGB, has the wanted tone and still looks like that hue.
std::optional<Cam16> findCamByJ(double hue, double chroma, double tone)
{
    // Bisects J over [0, 100] until the bracket is at most 0.01 wide. Each pass moves up when the
    // clipped L* is below the wanted tone and down otherwise.
    double low = 0.0, high = 100.0;
    double bestDL = 1000.0, bestDE = 1000.0;
    std::optional<Cam16> best;
    while (std::abs(low - high) > 0.01) {
        const double mid = low + (high - low) / 2;
        const quint32 clipped = Cam16::fromJch(mid, chroma, hue).toArgb();
        const double clippedLstar = lstarFromArgb(clipped);
        const double dL = std::abs(tone - clippedLstar);
        // A candidate counts only when the clipped L* is within 0.2 of the tone. Its hue must also
        // survive clipping: the clipped colour's CAM16 is compared with the same J and chroma at
        // the asked-for hue. The `<=` lets a later candidate with an equal dE replace an earlier
        // one.
        if (dL < 0.2) {
            const Cam16 camClipped = Cam16::fromArgb(clipped);
            const double dE = camClipped.distance(Cam16::fromJch(camClipped.j, camClipped.chroma, hue));
            if (dE <= 1.0 && dE <= bestDE) {
                bestDL = dL;
                bestDE = dE;
                best = camClipped;
            }
        }
        // Stops early only when a candidate has matched exactly on both measures.
        if (bestDL == 0 && bestDE == 0) break;
        if (clippedLstar < tone) {
            low = mid;
        } else {
            high = mid;
        }
    }
    return best;
}

} // namespace

// L* from the luminance Y: white gives Y 100, then f(1) = 1, then 116 - 16 = 100.
double lstarFromArgb(quint32 argb)
{
    const double y = 0.2126 * linearized((argb >> 16) & 0xFF) + 0.7152 * linearized((argb >> 8) & 0xFF)
        + 0.0722 * linearized(argb & 0xFF);
    return 116.0 * labF(y / 100.0) - 16.0;
}

// Tone is taken from L* rather than from CAM16 J, so a colour's tone matches what `toArgb` aims
// at.
Hct fromArgb(quint32 argb)
{
    const Cam16 cam = Cam16::fromArgb(argb);
    return Hct{cam.hue, cam.chroma, lstarFromArgb(argb)};
}

quint32 toArgb(double hue, double chroma, double tone)
{
    // Near-greys, and tones that round to 0 or 100, are returned as plain greys. A tone of 99.6
    // rounds to 100, so it gives a grey even at high chroma.
    if (chroma < 1.0 || std::round(tone) <= 0.0 || std::round(tone) >= 100.0) return argbFromLstar(tone);
    hue = sanitizeDegrees(hue);
    // Highest chroma up to the one asked for that the tone allows.
    double high = chroma, mid = chroma, low = 0.0;
    bool firstLoop = true;
    std::optional<Cam16> answer;
    // The first pass tries the full requested chroma and returns at once if it is reachable.
    // Otherwise chroma is bisected over [0, requested], keeping the highest reachable value, until
    // the bracket is narrower than 0.4. When nothing is reachable the result is the grey of that
    // tone.
    while (std::abs(low - high) >= 0.4) {
        const std::optional<Cam16> possible = findCamByJ(hue, mid, tone);
        if (firstLoop) {
            if (possible) return possible->toArgb();
            firstLoop = false;
            mid = low + (high - low) / 2.0;
            continue;
        }
        if (possible) {
            answer = possible;
            low = mid;
        } else {
            high = mid;
        }
        mid = low + (high - low) / 2.0;
    }
    return answer ? answer->toArgb() : argbFromLstar(tone);
}

} // namespace hct

ColorScheme ColorScheme::lightFromSeed(quint32 seed)
{
    const hct::Hct h = hct::fromArgb(seed);
    // The primary palette is given a chroma of at least 48, so a dull seed of chroma 30 still
    // yields a saturated primary. Tertiary sits 60 degrees round the hue; `toArgb` wraps values
    // past 360. Error uses a fixed hue and chroma, independent of the seed.
    const TonalPalette a1(h.hue, std::max(48.0, h.chroma));
    const TonalPalette a2(h.hue, 16.0);
    const TonalPalette a3(h.hue + 60.0, 24.0);
    const TonalPalette n1(h.hue, 4.0);
    const TonalPalette n2(h.hue, 8.0);
    const TonalPalette e(25.0, 84.0);
    // Values are positional and must follow the field order of `ColorScheme`. Shadow and scrim use
    // tone 0, which `toArgb` always turns into the grey of L* 0.
    return ColorScheme{
        a1.tone(40), a1.tone(100), a1.tone(90), a1.tone(10),
        a2.tone(40), a2.tone(100), a2.tone(90), a2.tone(10),
        a3.tone(40), a3.tone(100), a3.tone(90), a3.tone(10),
        e.tone(40),  e.tone(100),  e.tone(90),  e.tone(10),
        n1.tone(99), n1.tone(10),  n1.tone(99), n1.tone(10),
        n2.tone(90), n2.tone(30),  n2.tone(50), n2.tone(80),
        n1.tone(0),  n1.tone(0),   n1.tone(20), n1.tone(95), a1.tone(80),
    };
}

} // namespace kelvora
