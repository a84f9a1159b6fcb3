#pragma once

#include <QStringList>

// qmr-cli plant: the drives of a whole plant, as its inventory file lists them.
//   plant backup INVENTORY [-o FOLDER]   every drive into a new snapshot, the lines at once
//   plant diff INVENTORY SNAPSHOT [SNAPSHOT2]   each drive against another snapshot or its reference
//   plant report INVENTORY SNAPSHOT -o FILE.pdf   the snapshot's summary and each drive's changes
//   plant restore INVENTORY SNAPSHOT --tag T [--replacement]   one drive's file written back
//   plant scan --port P [--port P2 …] -o INVENTORY   a draft inventory from a search of the lines
//   plant serve INVENTORY [--mqtt H:P] [--metrics H:P] …   the plant watched until stopped
class PlantCommand {
public:
    static int run(const QStringList& arguments);
};
