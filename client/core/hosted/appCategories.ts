/** The gallery categories a published app can be filed under, in the order the pickers show them. */
export const appCategories = [
  'Games',
  'Education',
  'Training',
  'Product',
  'Architecture',
  'Art',
  'Tools',
  'Social',
  'Science',
  'Other',
] as const;

export type AppCategory = (typeof appCategories)[number];
