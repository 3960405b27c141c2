# Precompiled headers: the library headers nearly every file includes (Qt,
# nlohmann, QCoro, GoogleTest, cpp-httplib, Xapian) are parsed once per
# family of targets instead of once per file, which is most of a clean
# build's time on two cores.
#
# One target of each family compiles the header; the others reuse it. GCC
# takes a reused header only if every macro it tested is defined alike, so
# the members of a family are built with the same flags and the same Qt
# modules' *_LIB definitions (-Winvalid-pch, an error under -Werror, says
# when they are not).
#
# ccache caches both the header and the files built with it once it may
# trust the header's contents over its time stamps (the sloppiness set with
# the compiler launcher in the top-level CMakeLists.txt).

set(KELVORA_PCH_BASE
  <QByteArray> <QString> <QStringList> <QList> <QHash> <QSet> <QObject> <QPointer>
  <QDir> <QFile> <QFileInfo> <QDateTime>
  <nlohmann/json.hpp> <qcoro/qcorotask.h>
  <algorithm> <chrono> <functional> <map> <memory> <mutex> <optional> <string> <vector>)

set(KELVORA_PCH_WIDGETS
  <QWidget> <QLabel> <QVBoxLayout> <QHBoxLayout> <QPainter> <QLineEdit> <QPushButton>
  <QToolButton> <QDialog> <QFrame> <QTimer>)

set(KELVORA_PCH_TESTS
  <gtest/gtest.h> <gmock/gmock.h> <QTest> <QSignalSpy>
  ${PROJECT_SOURCE_DIR}/tests/support/qt_printers.h)

set(KELVORA_PCH_SERVERS <httplib.h>)
