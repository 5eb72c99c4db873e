# On-chip devices of the SH-4: one source per device.
set(VESTA_SH4_DEVICE_SOURCES
  intc.cpp
  tmu.cpp)
vesta_library(vesta_sh4_devices
  SOURCES ${VESTA_SH4_DEVICE_SOURCES}
  PUBLIC_DEPS vesta_sched)

vesta_test(sh4_intc_test SOURCES intc_test.cpp LIBS vesta_sh4_devices LABELS timing)
vesta_test(tmu_test SOURCES tmu_test.cpp LIBS vesta_sh4_devices LABELS timing)
