/* Every function returns its 1-based place in the binding table. Not exported:
   NetStatisticsGet (2) and NetShareDel (18). */
#define ENTRY(name, place)                                                                         \
    int name(void) {                                                                               \
        return place;                                                                              \
    }

/* Gives the binding tests a library whose functions take no arguments and return a fixed number,
   so calling a bound entry shows which symbol it really holds. The numbers are written out rather
   than counted, so the gaps at 2 and 18 do not shift later ones: NetShareEnum gives 17,
   NetSessionEnum 19. Reordering the binding table means renumbering here. */
ENTRY(NetQueryDisplayInformation, 1)
ENTRY(NetWkstaGetInfo, 3)
ENTRY(NetWkstaUserGetInfo, 4)
ENTRY(NetUserEnum, 5)
ENTRY(NetWkstaUserEnum, 6)
ENTRY(NetWkstaTransportEnum, 7)
ENTRY(NetServerTransportEnum, 8)
ENTRY(NetUserGetInfo, 9)
ENTRY(NetUserGetGroups, 10)
ENTRY(NetUserGetLocalGroups, 11)
ENTRY(NetGroupEnum, 12)
ENTRY(NetLocalGroupEnum, 13)
ENTRY(NetGroupGetUsers, 14)
ENTRY(NetLocalGroupGetMembers, 15)
ENTRY(NetServerEnum, 16)
ENTRY(NetShareEnum, 17)
ENTRY(NetSessionEnum, 19)
ENTRY(NetSessionDel, 20)
ENTRY(NetConnectionEnum, 21)
ENTRY(NetFileEnum, 22)
ENTRY(NetFileClose, 23)
ENTRY(NetApiBufferFree, 24)
ENTRY(NetApiBufferReallocate, 25)
ENTRY(NetApiBufferSize, 26)
ENTRY(NetScheduleJobEnum, 27)
ENTRY(NetScheduleJobDel, 28)
ENTRY(NetScheduleJobAdd, 29)
ENTRY(NetScheduleJobGetInfo, 30)
