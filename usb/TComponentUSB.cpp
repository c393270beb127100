// SPDX-License-Identifier: GPL-3.0-or-later
#include "usb/TComponentUSB.h"

#include <QMetaObject>
#include <algorithm>
#include <cstring>
#include <exception>

namespace velmora {

NoticeHub::NoticeHub(UsbBackend& backend, QObject* parent) : QObject(parent), backend_(backend) {
  QPointer<NoticeHub> self(this);
  backend_.setNoticeCallback([self](const DeviceNotice& notice) {
    // Never handled inside the backend's callback: queue it for the UI thread.
    if (self) QMetaObject::invokeMethod(self.data(), [self, notice] {
      if (self) self->receive(notice);
    }, Qt::QueuedConnection);
  });
}

void NoticeHub::receive(const DeviceNotice& notice) {
  // Behind notices still waiting, so that arrival and removal keep their order.
  if (held_ || !waiting_.empty()) {
    waiting_.push_back(notice);
    return;
  }
  dispatch(notice);
}

void NoticeHub::hold(bool held) {
  held_ = held;
  if (held_ || waiting_.empty() || handOnQueued_) return;
  handOnQueued_ = true;
  QMetaObject::invokeMethod(this, [this] {
    handOnQueued_ = false;
    handOnWaiting();
  }, Qt::QueuedConnection);
}

void NoticeHub::handOnWaiting() {
  while (!held_ && !waiting_.empty()) {
    const DeviceNotice notice = waiting_.front();
    waiting_.pop_front();
    dispatch(notice);
  }
  // Held again by a handler that waited for a unit: its release queues the rest.
}

NoticeHub::~NoticeHub() { backend_.setNoticeCallback({}); }

bool NoticeHub::registerWatcher(TComponentUSB* watcher) {
  watchers_.emplace_back(watcher);
  return true;
}

void NoticeHub::unregisterWatcher(TComponentUSB* watcher) {
  watchers_.erase(std::remove_if(watchers_.begin(), watchers_.end(),
                                 [watcher](const QPointer<TComponentUSB>& w) {
                                   return w.isNull() || w.data() == watcher;
                                 }),
                  watchers_.end());
}

void NoticeHub::dispatch(const DeviceNotice& notice) {
  // A handler may destroy its watcher and register a new one; the new one did
  // not exist when the notice was sent, so it does not get it.
  const auto targets = watchers_;
  for (const auto& w : targets) {
    if (w.isNull()) continue;
    TMessage msg{WM_DEVICECHANGE, notice.eventType, &notice, 0};
    w->WndProc(msg);
  }
}

TComponentUSB::TComponentUSB(QObject* AOwner, NoticeHub& hub) : QObject(AOwner), hub_(hub) {
  RegisterUSBNotification();
}

TComponentUSB::~TComponentUSB() { hub_.unregisterWatcher(this); }

bool TComponentUSB::RegisterUSBNotification() { return hub_.registerWatcher(this); }

void TComponentUSB::WndProc(TMessage& Msg) {
  if (Msg.Msg != WM_DEVICECHANGE) return;
  // The hub outlives this watcher, which the handler may destroy.
  NoticeHub& hub = hub_;
  try {
    WMDeviceChange(Msg);
  } catch (const std::exception& e) {
    if (hub.showException) hub.showException(e);
  }
  Msg.Result = 0;  // The handler may have destroyed this watcher: touch nothing of it.
}

void TComponentUSB::WMDeviceChange(TMessage& Msg) {
  const uint32_t event = static_cast<uint32_t>(Msg.WParam);
  if (event != kDbtDeviceArrival && event != kDbtDeviceRemoveComplete) return;
  const DeviceNotice* record = Msg.LParam;
  if (!record || record->deviceType != kDbtDevtypDeviceInterface) return;
  if (record->classGuid != kDeviceInterfaceGuid) return;
  // Copy the handler first: it may destroy this watcher.
  const TNotifyEvent handler = event == kDbtDeviceArrival ? OnUSBArrival2020 : OnUSBRemove2020;
  if (handler) handler(this);
}

}  // namespace velmora
