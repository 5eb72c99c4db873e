# On-chip devices of the SH-4.
vesta_library(vesta_sh4_devices
  SOURCES intc.cpp tmu.cpp dmac.cpp
  PUBLIC_DEPS vesta_sched)

vesta_test(sh4_intc_test SOURCES intc_test.cpp LIBS vesta_sh4_devices LABELS timing)
vesta_test(tmu_test SOURCES tmu_test.cpp LIBS vesta_sh4_devices LABELS timing)
vesta_test(dmac_test SOURCES dmac_test.cpp LIBS vesta_sh4_devices vesta_mem LABELS dma)
