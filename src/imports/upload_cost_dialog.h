#pragma once

#include "imports/upload_preview.h"

#include <QDialog>
#include <qcoro/qcorotask.h>

namespace kelvora {

class CostLedger;

// The confirmation before picked files are copied and sent to the cloud.
// With the user's own connection it is a cost notice: each file's embedding
// reference range, the batch total, the month's budget state, the parse
// reminder and the notes on the other costs. In managed mode the operator
// bears the cost and each file uses one of the account's new-book allowances.
class UploadCostDialog : public QDialog {
    Q_OBJECT

public:
    static constexpr int widest = 720;
    static inline const QString notes = QStringLiteral(
        "解析 / OCR：是否收费及金额待云端账单核实，不能视为免费。\n"
        "向量化：以上按北京 qwen3.7-text-embedding ¥0.5/百万 Token、每字符 0.25–2 Token 粗估，切片重叠及模型变化可能增加用量。\n"
        "持续运行：标准版 ¥0.03/库/小时，平台存储已包含；添加书籍不另创建知识库。\n"
        "后续问答：生成、审校、追问改写、检索重排另计；取消或失败也可能已有费用。");

    // `ledger` may be null in managed mode (nothing is recorded there).
    UploadCostDialog(QList<UploadPreview> previews, const CostLedger* ledger, bool managed, QWidget* parent);

    // The card's second line: size, and pages or characters when known.
    static QString detailLine(const UploadPreview& preview);
};

// Shows the dialog window-modally over `context` and returns true only when
// the confirm button was pressed; cancel, Escape, closing the window or the
// context going away give false.
QCoro::Task<bool> confirmUploads(QWidget* context, QList<UploadPreview> previews, const CostLedger* ledger,
                                 bool managed);

// Waits for a dialog that has been opened (open(), not exec()): true when it
// was accepted, false when it was rejected or destroyed first.
QCoro::Task<bool> answerOf(QDialog* dialog);

} // namespace kelvora
