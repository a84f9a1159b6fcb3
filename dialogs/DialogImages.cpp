#include "dialogs/DialogImages.h"

// The resources live in a static library, whose linker drops them unless something refers to
// them; registering here is that reference. Registering twice is harmless. Q_INIT_RESOURCE must
// be used outside any namespace, hence static rather than an anonymous namespace.
static void register_images() {
    Q_INIT_RESOURCE(dialogs);
}

QIcon program_icon() {
    register_images();
    QIcon icon;
    for (const int size : {16, 32, 48, 256})
        icon.addFile(QStringLiteral(":/dialogs/images/qmr_icon_%1.png").arg(size),
                     QSize(size, size));
    return icon;
}

QPixmap qmr_device_picture() {
    register_images();
    return QPixmap(QStringLiteral(":/dialogs/images/qmr_devices.png"));
}
