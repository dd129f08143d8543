/*
 * Defines the logging category with levels below info disabled by default.
 */
#include "files/Logging.h"

Q_LOGGING_CATEGORY(kestrixLog, "kestrix", QtInfoMsg)
