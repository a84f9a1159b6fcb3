/*
 * Checks one case of value formatting: raw 5000 with two decimals under the Russian locale gives
 * "50,00".
 */
#include "model/ParamRecord.h"

#include <QtTest>

class tst_skeleton : public QObject {
    Q_OBJECT
private slots:
    void formats() { QCOMPARE(format_raw(5000, 2, false, QLocale(QLocale::Russian)), "50,00"); }
};

QTEST_GUILESS_MAIN(tst_skeleton)
#include "tst_skeleton.moc"
