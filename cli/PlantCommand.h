#pragma once

#include <QStringList>

// qmr-cli plant: the drives of a whole plant, as its inventory file lists them.
//   plant backup INVENTORY [-o FOLDER]   every drive into a new snapshot, the lines at once
class PlantCommand {
public:
    static int run(const QStringList& arguments);
};
