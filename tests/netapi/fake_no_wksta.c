/* A library that has some entry points but not NetWkstaGetInfo. */
int NetUserEnum(void) {
    return 5;
}
int NetApiBufferFree(void) {
    return 24;
}
