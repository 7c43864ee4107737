/** The Contacts tab, loaded on demand: the default export is the tab. */
export { ContactsTab, default, birthdayText, type ContactsTabProps, type Recipient } from "./ContactsTab";
