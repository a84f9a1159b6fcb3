#pragma once

#include <QIcon>
#include <QPixmap>

// Images drawn for the program (see images/make_images.cpp), compiled into the program.

// The program's icon, used by the main window and the about window.
QIcon program_icon();

// The QMR drive units, 256 x 182 px, shown by the device selection dialog.
QPixmap qmr_device_picture();
