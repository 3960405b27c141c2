#pragma once

#include <QPointer>
#include <QWidget>
#include <qcoro/qcorotask.h>

#include <functional>

class QCheckBox;
class QLabel;
class QLineEdit;
class QVBoxLayout;

namespace kelvora {

class AppStore;
class SoftButton;
struct Book;

// The home screen's page for what the user sets up locally: the own
// connection (not in managed mode), the folder new books are copied into and
// the local file of each book. Nothing here calls the cloud. The fields are
// filled once when the pane opens; only a connection file import refills them.
class SettingsPane : public QWidget {
    Q_OBJECT

public:
    static constexpr qint64 connectionFileLimit = 65536;
    static inline const QString saveFallback = QStringLiteral("保存失败，请检查 Windows 安全存储与文件权限。");
    static inline const QString relinkFallback = QStringLiteral("原书保存失败，请检查文件与书库目录权限。");

    // The native dialogs, replaceable so that tests answer them. Each returns
    // the chosen path, or empty when the user cancels.
    struct Dialogs {
        std::function<QString(QWidget* parent, const QString& filter)> openFile;
        std::function<QString(QWidget* parent)> chooseFolder;
    };
    struct Hooks {
        std::function<void()> changed;   // after a saved connection and after every relink
        std::function<void()> account;   // the account pane (managed mode)
        std::function<void(bool on)> recognition;   // scanned books recognised here, or not
    };

    SettingsPane(AppStore& store, Hooks hooks, QWidget* parent = nullptr);
    SettingsPane(AppStore& store, Hooks hooks, Dialogs dialogs, QWidget* parent = nullptr);

    bool busy() const { return m_busy; }
    QString status() const { return m_status; }
    QString addressMessage() const;
    bool filesPending() const { return m_filesDrawn != m_fileCheck; }   // rows await their files' state

    void saveConnection();
    void importConnectionFile();
    void chooseFolder();
    void relink(const QString& bookId);
    // Whether each answer's quotes are checked against the local originals
    // as the answer arrives (on unless the user turned it off).
    void setAutomaticChecking(bool on);
    // Whether the text of scanned books is recognised on this computer (on
    // unless the user turned it off); remembered in the profile.
    void setAutoRecognition(bool on);

    // Draws the pane from the store and its own state (file checks included).
    void render();

Q_SIGNALS:
    void statusChanged();   // an action ended and set the status line

private:
    static QCoro::Task<void> runSave(QPointer<SettingsPane> pane);
    static QCoro::Task<void> runImport(QPointer<SettingsPane> pane, QString path);
    static QCoro::Task<void> runChooseFolder(QPointer<SettingsPane> pane, QString path);
    static QCoro::Task<void> runRelink(QPointer<SettingsPane> pane, QString bookId, QString path);
    static QCoro::Task<void> rememberRecognition(QPointer<SettingsPane> pane, bool on);
    static QCoro::Task<void> checkFiles(QPointer<SettingsPane> pane, QList<QString> paths, int generation);

    void build();
    QWidget* panel(const QString& title, const QString& text, QWidget* parent);
    void renderBooks(const QList<bool>& present);
    void setStatus(const QString& text);
    void setBusy(bool busy);

    AppStore& m_store;
    Hooks m_hooks;
    Dialogs m_dialogs;
    bool m_busy = false;
    QString m_status;
    int m_fileCheck = 0;
    int m_filesDrawn = 0;
    QStringList m_rowsDrawn;   // what the book rows show, one entry a book: redrawn only when it changes
    QList<QLineEdit*> m_fields;   // key, address, knowledge base, retrieval agent
    SoftButton* m_import = nullptr;
    SoftButton* m_save = nullptr;
    SoftButton* m_folder = nullptr;
    QLabel* m_statusLine = nullptr;
    QLabel* m_directory = nullptr;
    QLabel* m_footer = nullptr;
    QVBoxLayout* m_bookRows = nullptr;
    QCheckBox* m_autoCheck = nullptr;
    QCheckBox* m_autoRecognition = nullptr;
};

} // namespace kelvora
