// The getter and copier cycles of the data acquisition run in threads of
// the test, as fbusmgr runs them, but with an end: the program's thread
// entries never return.
#pragma once

#include "fbusmgr/acquisition.h"
#include "fbusmgr/fbusmgr.h"

#include <atomic>
#include <chrono>
#include <thread>

class AcquisitionLoop
{
  public:
    explicit AcquisitionLoop(int periodMs = 100) : periodMs_(periodMs) {}

    void start()
    {
        copier_ = std::thread([this] {
            for (bool first = true; !stop_; first = false) {
                sem_wait(&dataCopierSemaphore);
                if (stop_)
                    break;
                copySlotImages();
                if (first)
                    setModbusServerState(E_SERVER_STATE_DATA_READY);
            }
        });
        getter_ = std::thread([this] {
            while (!stop_) {
                dataGetterUpdate();
                std::this_thread::sleep_for(std::chrono::milliseconds(periodMs_));
            }
        });
    }

    ~AcquisitionLoop()
    {
        stop_ = true;
        if (getter_.joinable())
            getter_.join();
        sem_post(&dataCopierSemaphore);
        if (copier_.joinable())
            copier_.join();
        while (sem_trywait(&dataCopierSemaphore) == 0) {
        }
    }

  private:
    int periodMs_;
    std::atomic<bool> stop_{false};
    std::thread getter_, copier_;
};
