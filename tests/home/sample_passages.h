#pragma once

#include <QString>

namespace kelvora::test {

// Two passages the home tests' fake services answer with.
inline const QString passageA = QStringLiteral("太阳之为病，脉浮，头项强痛而恶寒。");
inline const QString passageB = QStringLiteral("脾主运化，胃主受纳，二者共司消化，饮食入胃，游溢精气。");

} // namespace kelvora::test
