// Must not compile: the service's logic hands its messages over; qmr-cli connects them to the broker.
#include "mqtt/MqttClient.h"
