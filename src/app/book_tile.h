#pragma once

#include "storage/book.h"

#include <QFrame>

#include <functional>

namespace kelvora {

// One book on the shelf: spine, title, "打开阅读 ›", selection mark and a
// menu ("manage-" + id) with open, rename and delete.
class BookTile : public QFrame {
    Q_OBJECT

public:
    struct Actions {
        std::function<void()> toggle;
        std::function<void()> open;
        std::function<void()> rename;
        std::function<void()> remove;
    };

    BookTile(const Book& book, bool selected, bool asking, Actions actions, QWidget* parent = nullptr);

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    Actions m_actions;
    bool m_asking;
};

} // namespace kelvora
