#include "gui/Unit2.h"

#include "gui/Dialogs.h"

namespace vidivedo::gui {

TForm2::TForm2(QWidget* mainWindow) : QDialog(mainWindow) { setObjectName(QStringLiteral("Form2")); }

int TForm2::showAbout() { return execModal(*this); }

} // namespace vidivedo::gui
