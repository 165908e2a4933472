#pragma once

#include "common/screenprobe.h"

#include "platform/vcl/scriptedinteraction.h"

#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QKeySequence>
#include <QRadioButton>

// A small language for putting the screen into a state through real input:
//   "click:<radio or box>"  a mouse click on the control
//   "type:<edit>=<text>"    focus the edit, type the text, Tab away
//   "set:<edit>=<text>"     the text set by code, as a pick would; the edit is not left
//   "list:<criterion>=<codes>" what a pick would leave in a code list
//   "clear:situacao" / "clear:envio"  untick every AF situation / sending box
namespace screenactions {

inline const QStringList situationBoxes = {"chbParcial",  "chbTotal",     "chbManual",
                                           "chbEmAberto", "chbEncerrada", "chbCancelada",
                                           "chbAnalise",  "chbAguaEdi"};
inline const QStringList sendingBoxes = {"chbNormal", "chbEdi", "chbNEnviaAF"};

inline void clickControl(QWidget *w)
{
    // radios and boxes react to a click on their indicator
    QTest::mouseClick(w, Qt::LeftButton, {}, QPoint(6, w->height() / 2));
}

inline void apply(TfrmRelacFornAF *screen, const QStringList &actions)
{
    for (const QString &action : actions) {
        const QString verb = action.section(':', 0, 0);
        const QString rest = action.section(':', 1);
        if (verb == "click") {
            QWidget *w = screen->findChild<QWidget *>(rest);
            QVERIFY2(w, qPrintable(rest));
            clickControl(w);
        } else if (verb == "type") {
            auto *edit = screen->findChild<TEdit *>(rest.section('=', 0, 0));
            QVERIFY2(edit, qPrintable(rest));
            edit->setFocus(Qt::TabFocusReason);
            edit->selectAll();
            QTest::keyClick(edit, Qt::Key_Delete);
            edit->home(false);
            QTest::keyClicks(edit, rest.section('=', 1));
            QTest::keyClick(edit, Qt::Key_Tab);
            QCoreApplication::processEvents();
        } else if (verb == "set") {
            auto *edit = screen->findChild<TEdit *>(rest.section('=', 0, 0));
            QVERIFY2(edit, qPrintable(rest));
            edit->SetText(rest.section('=', 1));
        } else if (verb == "list") {
            ScreenProbe::setList(screen, rest.section('=', 0, 0), rest.section('=', 1));
        } else if (verb == "clear") {
            for (const QString &name : rest == "situacao" ? situationBoxes : sendingBoxes) {
                auto *box = screen->findChild<QCheckBox *>(name);
                QVERIFY2(box, qPrintable(name));
                if (box->isChecked())
                    clickControl(box);
                QVERIFY(!box->isChecked());
            }
        } else {
            QFAIL(qPrintable("unknown action " + action));
        }
    }
}

// Output through the base screen: a trivial report definition to print, preview or save,
// and the answers Save-as asks for. Returns the file Save-as writes.
inline QString prepareOutput(testsupport::SuiteFixture &suite, vcl::ScriptedInteraction &script)
{
    suite.writeReport("QPA314", "teste", "Teste", "SELECT 'x' AS X");
    script.outputFolder = QDir(suite.folder()).filePath("out");
    return QDir(suite.folder()).filePath("saved.csv");
}

// Presses Print, Preview or Save-as as the user does: a click on the button, or
// "key:<sequence>" ("key:Ctrl+P") typed wherever the focus is.
inline void pressOutput(TfrmRelacFornAF *screen, vcl::ScriptedInteraction &script,
                        const QString &savedFile, const QString &button)
{
    script.textAnswers.enqueue(QStringLiteral("Relatório"));
    script.fileAnswers.enqueue(savedFile);
    if (button.startsWith(QLatin1String("key:"))) {
        QWidget *target = QApplication::focusWidget() ? QApplication::focusWidget() : screen;
        QTest::keySequence(target, QKeySequence(button.mid(4), QKeySequence::PortableText));
    } else {
        QTest::mouseClick(screen->findChild<TSpeedButton *>(button), Qt::LeftButton);
    }
    QCoreApplication::processEvents();
}

// The ways to ask for each output: its button and its keys.
inline const QStringList outputWays = {"sbtPrint",         "key:Ctrl+P", "sbtPreview",
                                       "key:Ctrl+Shift+P", "key:F5",     "sbtSalvarComo",
                                       "key:Ctrl+S"};

inline bool outputProduced(const vcl::ScriptedInteraction &script, const QString &savedFile)
{
    return !script.outputs.isEmpty() || (!savedFile.isEmpty() && QFile::exists(savedFile));
}

} // namespace screenactions
