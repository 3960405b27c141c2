#include "ui/modal_scrim.h"

#include <QApplication>
#include <QDialog>
#include <QEvent>
#include <QPainter>
#include <QPointer>
#include <QWidget>

namespace kelvora {
namespace {

const char* const scrimName = "modal-scrim";

// The dimming layer: covers its window and follows its size; it takes the
// pointer too, though a modal dialog keeps input from the window anyway.
class Scrim : public QWidget {
public:
    Scrim(QWidget* window, QDialog* dialog) : QWidget(window), m_dialog(dialog)
    {
        setObjectName(QString::fromLatin1(scrimName));
        setAttribute(Qt::WA_NoSystemBackground);
        setGeometry(window->rect());
        window->installEventFilter(this);
        dialog->installEventFilter(this);
        raise();
        show();
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.fillRect(rect(), QColor(0, 0, 0, qRound(255 * ModalScrim::opacity)));
    }

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched == parentWidget() && event->type() == QEvent::Resize) setGeometry(parentWidget()->rect());
        if (watched == m_dialog && event->type() == QEvent::Hide) deleteLater();
        return false;
    }

private:
    QPointer<QDialog> m_dialog;
};

} // namespace

void ModalScrim::install()
{
    static QPointer<ModalScrim> installed;
    if (installed || qApp == nullptr) return;
    installed = new ModalScrim(qApp);
    qApp->installEventFilter(installed);
}

bool ModalScrim::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() != QEvent::Show || !watched->isWidgetType()) return false;
    auto* dialog = qobject_cast<QDialog*>(watched);
    if (dialog == nullptr || !dialog->isWindow() || dialog->windowModality() == Qt::NonModal) return false;
    QWidget* window = dialog->parentWidget() != nullptr ? dialog->parentWidget()->window() : nullptr;
    if (window == nullptr || window == dialog || !window->isVisible()) return false;
    // A dialog gone while the scrim is up takes it along (destroyed, not hidden).
    auto* scrim = new Scrim(window, dialog);
    connect(dialog, &QObject::destroyed, scrim, &QObject::deleteLater);
    return false;
}

} // namespace kelvora
