// What the settings feature offers the other screens.
export { MemoryList, MEMORY_KINDS } from './memoryList';
