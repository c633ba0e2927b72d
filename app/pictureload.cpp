#include "app/pictureload.h"

#include <atomic>
#include <exception>
#include <mutex>
#include <utility>

#include "platform/image.h"

struct TPictureLoad::TShared {
  QObject* Receiver;
  std::function<void(int, int)> OnRows;
  std::function<void()> OnDone;
  // Read and written on the receiver's thread only: false once the load object
  // has gone, so a call still queued does nothing.
  bool Alive = true;
  std::atomic<int> RowsDone{0}, Rows{0};
  std::atomic<bool> RowsQueued{false};
  std::atomic<bool> Done{false};
  std::mutex Lock;  // guards Result and Error
  std::unique_ptr<TGraphic> Result;
  std::exception_ptr Error;
};

TPictureLoad::TPictureLoad(const std::string& FileName, QObject* Receiver,
                           std::function<void(int RowsDone, int Rows)> OnRows, std::function<void()> OnDone)
    : FShared(std::make_shared<TShared>()) {
  FShared->Receiver = Receiver;
  FShared->OnRows = std::move(OnRows);
  FShared->OnDone = std::move(OnDone);
  FThread = std::thread([shared = FShared, FileName] {
    // Any thread of the reader; one call at a time. Only the latest count is
    // posted, and only when the last one has been taken.
    auto report = [shared](TGraphic::TProgressStage, int RowsDone, int Rows) {
      shared->Rows.store(Rows, std::memory_order_relaxed);
      shared->RowsDone.store(RowsDone, std::memory_order_relaxed);
      if (shared->RowsQueued.exchange(true)) return;
      QMetaObject::invokeMethod(
          shared->Receiver,
          [shared] {
            shared->RowsQueued.store(false);
            if (shared->Alive && shared->OnRows) shared->OnRows(shared->RowsDone.load(), shared->Rows.load());
          },
          Qt::QueuedConnection);
    };
    std::unique_ptr<TGraphic> graphic;
    std::exception_ptr error;
    try {
      graphic = LoadPictureFile(FileName, report);
    } catch (...) { error = std::current_exception(); }
    {
      std::lock_guard<std::mutex> hold(shared->Lock);
      shared->Result = std::move(graphic);
      shared->Error = error;
    }
    shared->Done.store(true);
    QMetaObject::invokeMethod(
        shared->Receiver,
        [shared] {
          if (shared->Alive && shared->OnDone) shared->OnDone();
        },
        Qt::QueuedConnection);
  });
}

TPictureLoad::~TPictureLoad() {
  FShared->Alive = false;
  if (FThread.joinable()) FThread.join();
}

bool TPictureLoad::Done() const { return FShared->Done.load(); }

std::unique_ptr<TGraphic> TPictureLoad::TakeResult() {
  if (FThread.joinable()) FThread.join();
  std::lock_guard<std::mutex> hold(FShared->Lock);
  if (FShared->Error) std::rethrow_exception(std::exchange(FShared->Error, nullptr));
  return std::move(FShared->Result);
}
