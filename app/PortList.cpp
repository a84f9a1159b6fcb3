#include "PortList.h"

PortList::PortList(QWidget* parent) : QComboBox(parent) {}

void PortList::showPopup() {
    before_opening();
    QComboBox::showPopup();
}
