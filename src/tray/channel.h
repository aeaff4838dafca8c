// The tray's ends of the shared thread channel (support/channel.h) under the tray's own names.
#pragma once

#include "support/channel.h"

namespace tray {

template <class T>
using Sender = dessaro_core::chan::Sender<T>;
template <class T>
using Receiver = dessaro_core::chan::Receiver<T>;
using dessaro_core::chan::channel;

}  // namespace tray
