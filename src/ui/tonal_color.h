#pragma once

#include <QtGlobal>

#include <array>

namespace kelvora {

// Colours in the HCT space (hue and chroma of CAM16 under default viewing
// conditions, tone = CIE L*) that Material Design 3 builds its schemes in.
// Colours are 0xAARRGGBB.
namespace hct {

struct Hct {
    double hue;
    double chroma;
    double tone;
};

Hct fromArgb(quint32 argb);

// The colour of the given hue and chroma at the given tone; when the chroma
// cannot be reached at that tone inside sRGB, the nearest reachable chroma.
quint32 toArgb(double hue, double chroma, double tone);

double lstarFromArgb(quint32 argb);

} // namespace hct

// The thirteen tones of one hue and chroma that Material schemes pick from.
class TonalPalette {
public:
    TonalPalette(double hue, double chroma) : m_hue(hue), m_chroma(chroma) {}
    quint32 tone(int t) const { return hct::toArgb(m_hue, m_chroma, t); }
    double hue() const { return m_hue; }
    double chroma() const { return m_chroma; }

private:
    double m_hue;
    double m_chroma;
};

// A light Material 3 colour scheme generated from a seed colour.
struct ColorScheme {
    quint32 primary, onPrimary, primaryContainer, onPrimaryContainer;
    quint32 secondary, onSecondary, secondaryContainer, onSecondaryContainer;
    quint32 tertiary, onTertiary, tertiaryContainer, onTertiaryContainer;
    quint32 error, onError, errorContainer, onErrorContainer;
    quint32 background, onBackground, surface, onSurface;
    quint32 surfaceVariant, onSurfaceVariant, outline, outlineVariant;
    quint32 shadow, scrim, inverseSurface, onInverseSurface, inversePrimary;

    static ColorScheme lightFromSeed(quint32 seed);
};

} // namespace kelvora
