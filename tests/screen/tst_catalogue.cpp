#include "screenprobe.h"
class tst_catalogue : public QObject { Q_OBJECT };
QPA_GUI_TEST_MAIN(tst_catalogue)
#include "tst_catalogue.moc"
