#pragma once

#include "platform/system_fonts.h"

#include <QString>
#include <qcoro/qcorotask.h>

namespace kelvora {

// One-time preparation of the PDF engine for Chinese books. Done once per
// process: every caller waits for the same work and gets its result.
//
// PDFium on Linux draws an unembedded STSong or STHeiti with a system face
// it picks by charset; only a Song and a Hei face with Simplified forms
// (AR PL UMing or SimSun; WenQuanYi, SimHei or YaHei) give the right glyphs,
// Noto CJK alone gives Japanese ones.
struct PdfSetup {
    SystemFonts fonts;

    bool complete() const { return !fonts.song.isEmpty() && !fonts.hei.isEmpty(); }
    bool simplifiedForms() const;
    // What to install when a face is missing or gives the wrong forms; empty when all is well.
    QString fontNotice() const;
};

inline const QString missingPdfFontsNotice = QStringLiteral(
    "未找到简体中文宋体或黑体：未嵌入字体的 PDF 可能显示为日文字形或方块。请安装 fonts-arphic-uming 和 fonts-wqy-microhei 后重新打开 Kelvora。");

QCoro::Task<PdfSetup> initializeReadingPdf();

// How many times this process started the PDF engine (for checks of the set-up).
int pdfEngineStarts();

} // namespace kelvora
